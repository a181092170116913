// A radio's line: whatever the bytes come by (a serial port, a radio on
// the network, a serial server). Each kind keeps itself going on a thread
// of its own: the radio's bytes are handed over in order as they come, with
// the time they came; ours go out as they are given; what happens to the
// line (open, lost, back, given up) comes as a notice. Plain C++ on the
// Win32 layer; what shows or shares a radio (the window, the monitor, a
// bridge to a pseudo-port) sees only this.
#pragma once

#include "civ/quarlo_timestamp.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

class TRadioLine {
public:
    enum class TNoticeKind : uint8_t {
        Connected,  // the line is open and the radio's bytes come, the first time
        Lost,       // the line went away: it is found again by itself
        Back,       // open again after Lost
        Waiting,    // opening is held up (the radio is busy) and tried again
        Gap,        // bytes of the radio's stream were lost and given up; it goes on after them
        Said,       // something the user should know once; nothing changes
        Fatal,      // the line cannot go on: nothing more happens
    };
    // Called from the line's thread, one at a time.
    using TBytesSink = std::function<void(std::span<const uint8_t> Bytes, TWallTime At)>;
    using TNotice = std::function<void(const std::string& Text, TNoticeKind Kind)>;

    virtual ~TRadioLine() = default;

    // Closes the line properly (a radio on the network is free for the next
    // program at once) and ends its thread; no call of the sink or the
    // notice follows.
    virtual void Stop() = 0;

    // From any thread: the bytes go to the radio. False when they were
    // dropped: the line is not open, or too much waits.
    virtual bool Send(std::span<const uint8_t> Bytes) = 0;

    // The line's speed in baud; 0 where the line carries none (a network
    // radio, a serial server without RFC 2217).
    virtual uint32_t Speed() const = 0;
    // Sets the line's speed where it carries one: false where it does not.
    virtual bool SetSpeed(uint32_t Baud) = 0;
};
