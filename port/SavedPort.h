// The settings that the window saved when it last closed, read without
// creating anything: the one reader for the window and the monitor.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>
#include <optional>
#include <string>

// Quarlo's settings key, open for reading while the object lives.
class TSavedSettings {
public:
    TSavedSettings();
    ~TSavedSettings();
    TSavedSettings(const TSavedSettings&) = delete;
    TSavedSettings& operator=(const TSavedSettings&) = delete;

    // False when there are no settings.
    explicit operator bool() const { return FKey != nullptr; }

    // A text value up to its first zero; "" when it is absent, nothing when
    // it has another type.
    std::optional<std::string> Text(const char* Name) const;
    // A 32-bit number; nothing when it is absent or of another type.
    std::optional<DWORD> Number(const char* Name) const;

private:
    HKEY FKey = nullptr;
};

struct TSavedPort {
    std::string PortName;  // as the port label shows it, "COM2"
    int PortNum;           // the port to open: COMn, SavedPortFirst to SavedPortLast
    uint32_t Speed;
};

// Empty when there are no settings. Settings that are incomplete, of the
// wrong type or name no port in the range count as none.
std::optional<TSavedPort> LoadSavedPort();

// Whether the window last kept DTR and RTS low ("low"); any other value,
// or none, counts as high.
bool LoadSavedLinesLow();
