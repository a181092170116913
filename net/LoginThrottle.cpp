/*
 * Keeps a refusal count and the time of the last refusal per address, and works out from them when
 * its next login may be checked.
 */
#include "net/LoginThrottle.h"

#include <algorithm>

namespace net {

TTime TLoginThrottle::WaitAfter(unsigned Refusals) {
    if (Refusals < FreeTries) return TTime(0);
    // Six doublings pass the longest wait already; more would overflow.
    return std::min(FirstWait * (1 << std::min(Refusals - FreeTries, 6u)), LongestWait);
}

TTime TLoginThrottle::NotBefore(uint32_t Address) const {
    const auto It = FRecords.find(Address);
    return It == FRecords.end() ? TTime::min() : It->second.Last + WaitAfter(It->second.Refusals);
}

TTime TLoginThrottle::Refused(uint32_t Address, TTime Now) {
    auto It = FRecords.find(Address);
    if (It == FRecords.end()) {
        if (FRecords.size() >= MaxAddresses)
            FRecords.erase(std::min_element(FRecords.begin(), FRecords.end(),
                                            [](const auto& A, const auto& B) { return A.second.Last < B.second.Last; }));
        It = FRecords.emplace(Address, TRecord{}).first;
    }
    TRecord& R = It->second;
    // Tested before counting, so a refusal after 15 quiet minutes counts as the first.
    if (Now - R.Last >= ForgetAfter) R.Refusals = 0;
    ++R.Refusals;
    R.Last = Now;
    return WaitAfter(R.Refusals);
}

}  // namespace net
