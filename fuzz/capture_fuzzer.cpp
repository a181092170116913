// Feeds arbitrary text through the capture-line reader, line by line as a
// replay reads it, and checks what it accepts and what it says: a line it
// takes has bytes and a time the clock holds; a line it refuses is
// refused with a message that shows no byte a terminal would act on.
#include "monitor/Capture.h"

#include <stdexcept>
#include <string_view>

namespace {

void Require(bool Condition) {
    if (!Condition) __builtin_trap();
}

bool Printable(std::string_view Text) {
    for (unsigned char c : Text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

// Every refused line allocates its message: a small quarantine keeps
// AddressSanitizer from touching new memory for each (see receiver_fuzzer).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    TCaptureChunk Chunk;
    while (!Text.empty()) {
        const std::size_t End = Text.find('\n');
        const std::string_view Line = Text.substr(0, End);
        Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
        try {
            if (!ParseCaptureLine(Line, Chunk)) continue;
            Require(!Chunk.Bytes.empty());
            Require(Chunk.Bytes.size() <= Line.size() / 3 + 1);
            Require(Chunk.At.time_since_epoch().count() >= 0);
        } catch (const std::runtime_error& E) {
            Require(Printable(E.what()));
        }
    }
    return 0;
}
