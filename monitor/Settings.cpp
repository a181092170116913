#include "monitor/Settings.h"

#include "civ/quarlo_settings.h"
#include "platform/win32/Win32.h"

namespace {

class TKey {
public:
    TKey() {
        if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_READ, &FKey) != ERROR_SUCCESS) FKey = nullptr;
    }
    ~TKey() {
        if (FKey) RegCloseKey(FKey);
    }
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    explicit operator bool() const { return FKey != nullptr; }

    bool HasText(const char* Name) const {
        DWORD Type = REG_NONE;
        return RegQueryValueExA(FKey, Name, nullptr, &Type, nullptr, nullptr) == ERROR_SUCCESS && Type == REG_SZ;
    }
    std::optional<DWORD> Number(const char* Name) const {
        DWORD Type = REG_NONE, Value = 0, Size = sizeof Value;
        if (RegQueryValueExA(FKey, Name, nullptr, &Type, reinterpret_cast<BYTE*>(&Value), &Size) != ERROR_SUCCESS ||
            Type != REG_DWORD || Size != sizeof Value)
            return std::nullopt;
        return Value;
    }

private:
    HKEY FKey = nullptr;
};

}  // namespace

std::optional<TSavedPort> LoadSavedPort() {
    TKey Key;
    if (!Key || !Key.HasText(SettingsPortName)) return std::nullopt;
    const std::optional<DWORD> Speed = Key.Number(SettingsSpeed);
    const std::optional<DWORD> PortNum = Key.Number(SettingsPortNum);
    if (!Speed || !PortNum || *PortNum < 1 || *PortNum > 9) return std::nullopt;
    return TSavedPort{"COM" + std::to_string(*PortNum), *Speed};
}
