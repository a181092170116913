// What a radio's line hands over, caught for a test: its bytes with their
// times and its notices, waited for with a deadline.
#pragma once

#include "port/RadioLine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class LineCatcher {
public:
    using TKind = TRadioLine::TNoticeKind;

    TRadioLine::TBytesSink Sink() {
        return [this](std::span<const uint8_t> Bytes, TWallTime At) {
            std::lock_guard Lock(FLock);
            FBytes.append(Bytes.begin(), Bytes.end());
            FTimes.push_back(At);
            FChanged.notify_all();
        };
    }
    TRadioLine::TNotice Notice() {
        return [this](const std::string& Text, TKind Kind) {
            std::lock_guard Lock(FLock);
            FNotices.emplace_back(Kind, Text);
            FChanged.notify_all();
        };
    }
    // Waits with the lock held: Done looks at the members, not through the calls below.
    bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Limit = std::chrono::seconds(5)) {
        std::unique_lock Lock(FLock);
        return FChanged.wait_for(Lock, Limit, Done);
    }
    bool WaitSize(std::size_t Size, std::chrono::milliseconds Limit = std::chrono::seconds(5)) {
        return WaitFor([&] { return FBytes.size() >= Size; }, Limit);
    }
    // Until the bytes since the last Forget hold What.
    bool WaitBytes(const std::string& What, std::chrono::milliseconds Limit = std::chrono::seconds(5)) {
        return WaitFor([&] { return FBytes.find(What, FFrom) != std::string::npos; }, Limit);
    }
    void Forget() {
        std::lock_guard Lock(FLock);
        FFrom = FBytes.size();
    }
    bool WaitNotices(std::size_t Count, std::chrono::milliseconds Limit = std::chrono::seconds(5)) {
        return WaitFor([&] { return FNotices.size() >= Count; }, Limit);
    }
    // The text of the first notice of Kind; none when none came in time.
    std::optional<std::string> WaitNotice(TKind Kind, std::chrono::milliseconds Limit = std::chrono::seconds(5)) {
        std::optional<std::string> Text;
        WaitFor(
            [&] {
                for (const auto& [K, T] : FNotices)
                    if (K == Kind) return Text = T, true;
                return false;
            },
            Limit);
        return Text;
    }
    std::size_t Count(TKind Kind) {
        std::lock_guard Lock(FLock);
        return std::size_t(std::count_if(FNotices.begin(), FNotices.end(), [&](const auto& N) { return N.first == Kind; }));
    }
    std::string Bytes() {
        std::lock_guard Lock(FLock);
        return FBytes;
    }
    std::vector<TWallTime> Times() {
        std::lock_guard Lock(FLock);
        return FTimes;
    }
    std::vector<std::pair<TKind, std::string>> Notices() {
        std::lock_guard Lock(FLock);
        return FNotices;
    }
    std::vector<TKind> Kinds() {
        std::lock_guard Lock(FLock);
        std::vector<TKind> Kinds;
        for (const auto& N : FNotices) Kinds.push_back(N.first);
        return Kinds;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FBytes;
    std::size_t FFrom = 0;
    std::vector<TWallTime> FTimes;
    std::vector<std::pair<TKind, std::string>> FNotices;
};
