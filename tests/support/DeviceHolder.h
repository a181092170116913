#pragma once

#include <sys/types.h>

#include <string>

// Another program that has a device open without locking it, as a terminal
// program, `cat` or many rig-control daemons have it: a child process that
// opens the device and waits until it is killed.
class DeviceHolder {
public:
    explicit DeviceHolder(const std::string& Path);
    ~DeviceHolder();  // kills it
    DeviceHolder(const DeviceHolder&) = delete;
    DeviceHolder& operator=(const DeviceHolder&) = delete;

private:
    pid_t FPid = -1;
};

// True when the test runs with the usb_latency library preloaded, so that
// every line-setting and modem-line call takes as long as on a USB adapter.
bool UsbLatencyLoaded();

// Through the usb_latency library: every read of the device fails with Error
// from now on (0: reads work again).
void FailReads(const std::string& Device, int Error);

// Through the usb_latency library: the pseudo-terminal Device gets the modem
// lines of a USB adapter, all off; with CanWait it also says when they change
// (TIOCMIWAIT), as most adapters do.
void ModelModem(const std::string& Device, bool CanWait);
// Sets its input lines (TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RNG).
void SetModemLines(int Lines);
// How many times its lines have been read.
unsigned long ModemReads();
// Its output lines now (TIOCM_DTR, TIOCM_RTS): they rise when it is opened.
int OutputLines();
// How long DTR (0) or RTS (1) was high the last time it fell, in
// microseconds; -1 when it has not fallen since ModelModem.
long OutputHighMicroseconds(int Line);
// How many line settings (speed, framing) reached it while DTR or RTS was
// high, since ModelModem: lines lowered first of all leave none.
unsigned long LineSettingsWhileHigh();

// How many times a thread of this process has given up the processor of
// its own accord, that is gone to sleep and woken again.
unsigned long VoluntarySwitches(pid_t Thread);

// How many read and write calls (failed ones too) this process has made so
// far, as /proc counts them: a thread that spins on a device shows here,
// also when it never goes to sleep.
unsigned long ReadWriteCalls();
