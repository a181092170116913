// Makes every terminal device as slow as a USB serial adapter: each call
// that sets the line or reads or sets the modem lines takes USB_LATENCY_MS
// milliseconds (15 without it), as a USB control transfer does, while reads
// and writes stay fast. A test can also make the reads of one device fail,
// as those of a failing adapter do (usb_latency_fail_reads), and give a
// pseudo-terminal the modem lines of an adapter (usb_latency_model_modem),
// whose output lines DTR and RTS rise when the device is opened, as the
// tty layer raises them inside open(), and are timed while they are high.
// Loaded into a test program with LD_PRELOAD.
#define _GNU_SOURCE
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm-generic/termios.h>
#include <dlfcn.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

static int (*real_ioctl)(int, unsigned long, ...);

// The latency of each slow call; also tells a test that this library is in.
int usb_latency_ms(void) {
    const char* ms = getenv("USB_LATENCY_MS");
    return ms ? atoi(ms) : 15;
}

static int slow(unsigned long request) {
    static const unsigned long requests[] = {TCSETS,   TCSETSW,  TCSETSF,  TCSETS2,  TCSETSW2,   TCSETSF2, TIOCMGET,
                                             TIOCMBIS, TIOCMBIC, TIOCMSET, TIOCSBRK, TIOCCBRK, TIOCGICOUNT};
    for (unsigned i = 0; i < sizeof requests / sizeof requests[0]; ++i)
        if (requests[i] == request) return 1;
    return 0;
}

// The modem lines of one device, as a USB adapter has them: the input
// lines with their change counters, and, if it can, a wait for a change.
static pthread_mutex_t modem_lock = PTHREAD_MUTEX_INITIALIZER;
static dev_t modem_device;
static int modem_model;  // 0: none, 1: lines and a wait for changes, 2: lines only
static int modem_lines;
static struct serial_icounter_struct modem_counts;
static int modem_changed = -1;  // an eventfd: a line changed
static unsigned long modem_reads;
static int modem_out;  // DTR and RTS as the adapter drives them
static struct timespec out_raised[2];  // when DTR, RTS last rose
static long out_high_us[2] = {-1, -1};  // how long they were high the last time; -1: not yet
static unsigned long settings_while_high;  // line settings made while DTR or RTS was high

static int is_device(int fd, dev_t device) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

// Gives the device modem lines (all off); CanWait: it answers TIOCMIWAIT.
void usb_latency_model_modem(dev_t Device, int CanWait) {
    pthread_mutex_lock(&modem_lock);
    if (modem_changed < 0) modem_changed = eventfd(0, EFD_CLOEXEC);
    modem_device = Device;
    modem_model = CanWait ? 1 : 2;
    modem_lines = 0;
    modem_out = 0;
    out_high_us[0] = out_high_us[1] = -1;
    settings_while_high = 0;
    pthread_mutex_unlock(&modem_lock);
}

// How many line settings (TCSETS and its kin) reached the device while DTR
// or RTS was high, since it was modelled.
unsigned long usb_latency_settings_while_high(void) {
    pthread_mutex_lock(&modem_lock);
    unsigned long count = settings_while_high;
    pthread_mutex_unlock(&modem_lock);
    return count;
}

static int line_setting(unsigned long request) {
    return request == TCSETS || request == TCSETSW || request == TCSETSF || request == TCSETS2 || request == TCSETSW2 ||
           request == TCSETSF2;
}

static void note_setting(int fd, unsigned long request) {
    if (!line_setting(request)) return;
    pthread_mutex_lock(&modem_lock);
    if (modem_model && is_device(fd, modem_device) && (modem_out & (TIOCM_DTR | TIOCM_RTS))) ++settings_while_high;
    pthread_mutex_unlock(&modem_lock);
}

static const int out_bits[2] = {TIOCM_DTR, TIOCM_RTS};

// Sets the output lines; under modem_lock.
static void drive_lines(int Lines) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (int i = 0; i < 2; ++i) {
        int was = modem_out & out_bits[i], is = Lines & out_bits[i];
        if (!was && is) out_raised[i] = now;
        if (was && !is)
            out_high_us[i] = (now.tv_sec - out_raised[i].tv_sec) * 1000000L + (now.tv_nsec - out_raised[i].tv_nsec) / 1000;
    }
    modem_out = Lines;
}

// The output lines now (TIOCM_DTR, TIOCM_RTS).
int usb_latency_output_lines(void) {
    pthread_mutex_lock(&modem_lock);
    int lines = modem_out;
    pthread_mutex_unlock(&modem_lock);
    return lines;
}

// How long, in microseconds, DTR (Line 0) or RTS (Line 1) was high the last
// time it fell; -1 when it has not fallen since the device was modelled.
long usb_latency_output_high_us(int Line) {
    pthread_mutex_lock(&modem_lock);
    long us = out_high_us[Line & 1];
    pthread_mutex_unlock(&modem_lock);
    return us;
}

// Sets the input lines (TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RNG).
void usb_latency_set_lines(int Lines) {
    pthread_mutex_lock(&modem_lock);
    int changed = modem_lines ^ Lines;
    if (changed & TIOCM_CTS) ++modem_counts.cts;
    if (changed & TIOCM_DSR) ++modem_counts.dsr;
    if (changed & TIOCM_CD) ++modem_counts.dcd;
    if (changed & TIOCM_RNG) ++modem_counts.rng;
    modem_lines = Lines;
    pthread_mutex_unlock(&modem_lock);
    uint64_t one = 1;
    if (write(modem_changed, &one, sizeof one) < 0) abort();
}

// How many times the lines have been read (TIOCMGET, TIOCGICOUNT).
unsigned long usb_latency_modem_reads(void) {
    pthread_mutex_lock(&modem_lock);
    unsigned long reads = modem_reads;
    pthread_mutex_unlock(&modem_lock);
    return reads;
}

// The modem-line calls on the modelled device; -2 for any other call.
static int modem_call(int fd, unsigned long request, void* argument) {
    pthread_mutex_lock(&modem_lock);
    int model = modem_model;
    dev_t device = modem_device;
    pthread_mutex_unlock(&modem_lock);
    if (!model || !is_device(fd, device)) return -2;
    switch (request) {
    case TIOCMGET:
    case TIOCGICOUNT:
        pthread_mutex_lock(&modem_lock);
        ++modem_reads;
        if (request == TIOCMGET)
            *(int*)argument = modem_lines;
        else
            *(struct serial_icounter_struct*)argument = modem_counts;
        pthread_mutex_unlock(&modem_lock);
        return 0;
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET: {
        // The adapter changes them when the control transfer ends.
        int bits = *(int*)argument & (TIOCM_DTR | TIOCM_RTS);
        pthread_mutex_lock(&modem_lock);
        drive_lines(request == TIOCMBIS ? modem_out | bits : request == TIOCMBIC ? modem_out & ~bits : bits);
        pthread_mutex_unlock(&modem_lock);
        return 0;
    }
    case TIOCMIWAIT: {
        if (model != 1) {
            errno = EINVAL;
            return -1;
        }
        struct pollfd p = {modem_changed, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) return -1;  // EINTR: a signal ends the wait
        uint64_t count;
        if (read(modem_changed, &count, sizeof count) < 0) return -1;
        return 0;
    }
    }
    return -2;
}

// Opening the device raises DTR and RTS before open() returns.
static int (*real_open)(const char*, int, ...);

static int opened(int fd) {
    if (fd < 0) return fd;
    pthread_mutex_lock(&modem_lock);
    if (modem_model && is_device(fd, modem_device)) drive_lines(modem_out | TIOCM_DTR | TIOCM_RTS);
    pthread_mutex_unlock(&modem_lock);
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    int (*next)(const char*, int, ...) = __atomic_load_n(&real_open, __ATOMIC_ACQUIRE);
    if (!next) {
        next = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        __atomic_store_n(&real_open, next, __ATOMIC_RELEASE);
    }
    return opened(next(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return open(path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    int (*next)(int, unsigned long, ...) = __atomic_load_n(&real_ioctl, __ATOMIC_ACQUIRE);
    if (!next) {
        next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
        __atomic_store_n(&real_ioctl, next, __ATOMIC_RELEASE);
    }
    if (request == TIOCMIWAIT) {  // waits: no latency of its own
        int result = modem_call(fd, request, argument);
        if (result != -2) return result;
        return next(fd, request, argument);
    }
    note_setting(fd, request);
    if (slow(request)) {
        long delay = usb_latency_ms();
        struct timespec t = {delay / 1000, (delay % 1000) * 1000000L};
        while (delay > 0 && nanosleep(&t, &t) != 0) {
        }
    }
    int result = modem_call(fd, request, argument);
    if (result != -2) return result;
    return next(fd, request, argument);
}

static ssize_t (*real_read)(int, void*, size_t);
static dev_t fail_device;
static int fail_error;

// From now on every read of the device fails with Error (0: reads work again).
void usb_latency_fail_reads(dev_t Device, int Error) {
    __atomic_store_n(&fail_device, Device, __ATOMIC_SEQ_CST);
    __atomic_store_n(&fail_error, Error, __ATOMIC_SEQ_CST);
}

ssize_t read(int fd, void* buffer, size_t count) {
    ssize_t (*next)(int, void*, size_t) = __atomic_load_n(&real_read, __ATOMIC_ACQUIRE);
    if (!next) {
        next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
        __atomic_store_n(&real_read, next, __ATOMIC_RELEASE);
    }
    int error = __atomic_load_n(&fail_error, __ATOMIC_SEQ_CST);
    if (error && is_device(fd, __atomic_load_n(&fail_device, __ATOMIC_SEQ_CST))) {
        errno = error;
        return -1;
    }
    return next(fd, buffer, count);
}
