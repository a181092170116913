// Slows password guessing down on the radio's side: after FreeTries refused
// logins from one address, a login from it is checked no sooner than a wait
// after its last refusal, a wait that doubles with each further refusal, up
// to LongestWait. The right password lets the address start afresh. Plain
// C++ on the caller's clock.
#pragma once

#include "net/IcomPackets.h"

#include <cstdint>
#include <unordered_map>

namespace net {

class TLoginThrottle {
public:
    static constexpr unsigned FreeTries = 5;
    static constexpr TTime FirstWait = std::chrono::seconds(1);
    static constexpr TTime LongestWait = std::chrono::seconds(30);
    // Refusals this old no longer count.
    static constexpr TTime ForgetAfter = std::chrono::minutes(15);
    // Addresses kept at most; a newcomer takes the place of the one refused longest ago.
    static constexpr size_t MaxAddresses = 1024;

    // When a login from the address may be checked (a time gone by when at once).
    TTime NotBefore(uint32_t Address) const;
    // A login from the address was refused at Now; how long the next one from it waits.
    TTime Refused(uint32_t Address, TTime Now);
    void Accepted(uint32_t Address) { FRecords.erase(Address); }
    size_t Addresses() const { return FRecords.size(); }

private:
    struct TRecord {
        unsigned Refusals = 0;
        TTime Last{};
    };
    static TTime WaitAfter(unsigned Refusals);

    std::unordered_map<uint32_t, TRecord> FRecords;
};

}  // namespace net
