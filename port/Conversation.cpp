#include "port/Conversation.h"

#include <algorithm>
#include <cstring>

namespace {

// Beyond the frame's own time on the line: a USB adapter's latency and a
// busy machine.
constexpr auto EchoSlack = std::chrono::milliseconds(100);

bool SameFrame(const TCivFrame& A, const TCivFrame& B) {
    return A.ToAdr == B.ToAdr && A.FmAdr == B.FmAdr && A.Cmd == B.Cmd && A.Len == B.Len &&
           std::memcmp(A.Data, B.Data, A.Len) == 0;
}

}  // namespace

TShareConversation::TShareConversation(uint32_t Speed) : FSpeed(std::max<uint32_t>(Speed, 1)) {}

void TShareConversation::Take(TSide Side, std::span<const uint8_t> Bytes, TWallTime At,
                              std::vector<TSharedFrame>& Out) {
    Expire(At, Out);
    TCivReceiver& Receiver = Side == TSide::Program ? FProgram : FBus;
    for (uint8_t Byte : Bytes) {
        const TCivFrame* Frame = Receiver.Receive(Byte);
        if (!Frame) continue;
        ++FFrames;
        if (Side == TSide::Bus) {
            TakeBus(*Frame, At, Out);
            continue;
        }
        // Ten bits a byte: FE FE to from command, the data and FD.
        const auto OnLine = std::chrono::microseconds(int64_t(6 + Frame->Len) * 10 * 1000000 / FSpeed);
        FHeld.push_back({{TSide::Program, TEcho::None, At, *Frame}, At + OnLine + EchoSlack});
    }
}

void TShareConversation::TakeBus(const TCivFrame& Frame, TWallTime At, std::vector<TSharedFrame>& Out) {
    if (!FHeld.empty()) {
        TSharedFrame& First = FHeld.front().Frame;
        if (SameFrame(First.Frame, Frame)) {
            --FFrames;
            First.Echo = TEcho::Same;
            Out.push_back(First);
            FHeld.pop_front();
            return;
        }
        if (First.Frame.FmAdr == Frame.FmAdr) {
            First.Echo = TEcho::Changed;
            Out.push_back(First);
            FHeld.pop_front();
        }
        // Another frame before the echo: this line has none.
        Flush(Out);
    }
    Out.push_back({TSide::Bus, TEcho::None, At, Frame});
}

std::optional<TWallTime> TShareConversation::EchoDue() const {
    if (FHeld.empty()) return std::nullopt;
    return FHeld.front().Due;
}

void TShareConversation::Expire(TWallTime Now, std::vector<TSharedFrame>& Out) {
    while (!FHeld.empty() && FHeld.front().Due <= Now) {
        Out.push_back(FHeld.front().Frame);
        FHeld.pop_front();
    }
}

void TShareConversation::Flush(std::vector<TSharedFrame>& Out) {
    for (const THeld& Held : FHeld) Out.push_back(Held.Frame);
    FHeld.clear();
}
