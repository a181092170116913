#include "port/SavedPort.h"

#include "port/Settings.h"

TSavedSettings::TSavedSettings() {
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_READ, &FKey) != ERROR_SUCCESS) FKey = nullptr;
}

TSavedSettings::~TSavedSettings() {
    if (FKey) RegCloseKey(FKey);
}

std::optional<std::string> TSavedSettings::Text(const char* Name) const {
    DWORD Type = REG_NONE, Size = 0;
    if (RegQueryValueExA(FKey, Name, nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS) return std::string();
    if (Type != REG_SZ) return std::nullopt;
    std::string Data(Size, '\0');
    if (RegQueryValueExA(FKey, Name, nullptr, &Type, reinterpret_cast<BYTE*>(Data.data()), &Size) != ERROR_SUCCESS ||
        Type != REG_SZ)
        return std::nullopt;
    Data.resize(Size);
    return Data.substr(0, Data.find('\0'));
}

std::optional<DWORD> TSavedSettings::Number(const char* Name) const {
    DWORD Type = REG_NONE, Value = 0, Size = sizeof Value;
    if (RegQueryValueExA(FKey, Name, nullptr, &Type, reinterpret_cast<BYTE*>(&Value), &Size) != ERROR_SUCCESS ||
        Type != REG_DWORD || Size != sizeof Value)
        return std::nullopt;
    return Value;
}

std::optional<TSavedPort> LoadSavedPort() {
    const TSavedSettings Saved;
    if (!Saved) return std::nullopt;
    const std::optional<std::string> PortName = Saved.Text(SettingsPortName);
    const std::optional<DWORD> Speed = Saved.Number(SettingsSpeed);
    const std::optional<DWORD> PortNum = Saved.Number(SettingsPortNum);
    if (!PortName || !Speed || !PortNum || *PortNum < SavedPortFirst || *PortNum > SavedPortLast) return std::nullopt;
    return TSavedPort{*PortName, int(*PortNum), *Speed};
}

bool LoadSavedLinesLow() {
    const TSavedSettings Saved;
    return Saved && Saved.Text(SettingsLines) == std::optional<std::string>(LinesLow);
}
