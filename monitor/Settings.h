// The port and speed that the window saved when it last closed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TSavedPort {
    std::string Port;  // "COMn": the port the window opens
    uint32_t Speed;
};

// Empty when there are no settings. As in the window, settings that are
// incomplete, of the wrong type or name no port of 1 to 9 count as none.
std::optional<TSavedPort> LoadSavedPort();
