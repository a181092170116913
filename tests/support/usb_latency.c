// Makes every terminal device as slow as a USB serial adapter: each call
// that sets the line or reads or sets the modem lines takes USB_LATENCY_MS
// milliseconds (15 without it), as a USB control transfer does, while reads
// and writes stay fast. A test can also make the reads of one device fail,
// as those of a failing adapter do (usb_latency_fail_reads). Loaded into a
// test program with LD_PRELOAD.
#define _GNU_SOURCE
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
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
    static const unsigned long requests[] = {TCSETS,  TCSETSW,  TCSETSF,  TCSETS2, TCSETSW2, TCSETSF2,
                                             TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET, TIOCSBRK, TIOCCBRK};
    for (unsigned i = 0; i < sizeof requests / sizeof requests[0]; ++i)
        if (requests[i] == request) return 1;
    return 0;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (!real_ioctl) real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (slow(request)) {
        long delay = usb_latency_ms();
        struct timespec t = {delay / 1000, (delay % 1000) * 1000000L};
        while (delay > 0 && nanosleep(&t, &t) != 0) {
        }
    }
    return real_ioctl(fd, request, argument);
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
    if (!real_read) real_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    int error = __atomic_load_n(&fail_error, __ATOMIC_SEQ_CST);
    struct stat st;
    if (error && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == __atomic_load_n(&fail_device, __ATOMIC_SEQ_CST)) {
        errno = error;
        return -1;
    }
    return real_read(fd, buffer, count);
}
