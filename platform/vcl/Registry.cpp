#include "Registry.h"

#include "platform/win32/ConfigDir.h"

#include <cstring>

TRegistry::~TRegistry() { CloseKey(); }

AnsiString TRegistry::FileName() { return (ConfigDir() / "HKCU.reg").string(); }

void TRegistry::CloseKey() {
    if (FCurrentKey) RegCloseKey(FCurrentKey);
    FCurrentKey = nullptr;
}

bool TRegistry::KeyExists(const AnsiString& Key) const {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, Key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool TRegistry::OpenKey(const AnsiString& Key, bool CanCreate) {
    HKEY key;
    LONG result = CanCreate ? RegCreateKeyExA(HKEY_CURRENT_USER, Key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                              KEY_ALL_ACCESS, nullptr, &key, nullptr)
                            : RegOpenKeyExA(HKEY_CURRENT_USER, Key.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (result != ERROR_SUCCESS) return false;
    CloseKey();
    FCurrentKey = key;
    return true;
}

bool TRegistry::ReadValue(const AnsiString& Name, DWORD& Type, std::string& Data) const {
    if (!FCurrentKey) return false;
    DWORD size = 0;
    if (RegQueryValueExA(FCurrentKey, Name.c_str(), nullptr, &Type, nullptr, &size) != ERROR_SUCCESS) return false;
    Data.resize(size);
    if (RegQueryValueExA(FCurrentKey, Name.c_str(), nullptr, &Type, reinterpret_cast<BYTE*>(Data.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    Data.resize(size);
    return true;
}

TRegDataType TRegistry::GetDataType(const AnsiString& Name) const {
    DWORD type;
    std::string data;
    if (!ReadValue(Name, type, data)) return rdUnknown;
    return type == REG_SZ ? rdString : type == REG_DWORD ? rdInteger : rdUnknown;
}

AnsiString TRegistry::ReadString(const AnsiString& Name) const {
    DWORD type;
    std::string data;
    if (!ReadValue(Name, type, data)) return "";
    if (type != REG_SZ) throw ERegistryException("Invalid data type for '" + Name + "'");
    return data.substr(0, data.find('\0'));
}

int TRegistry::ReadInteger(const AnsiString& Name) const {
    DWORD type;
    std::string data;
    if (!ReadValue(Name, type, data)) throw ERegistryException("Failed to get data for '" + Name + "'");
    if (type != REG_DWORD || data.size() != sizeof(uint32_t))
        throw ERegistryException("Invalid data type for '" + Name + "'");
    uint32_t value;
    std::memcpy(&value, data.data(), sizeof value);
    return int(value);
}

void TRegistry::WriteString(const AnsiString& Name, const AnsiString& Value) {
    WriteValue(Name, REG_SZ, Value.c_str(), DWORD(Value.size() + 1));
}

void TRegistry::WriteInteger(const AnsiString& Name, int Value) {
    uint32_t v = uint32_t(Value);
    WriteValue(Name, REG_DWORD, &v, sizeof v);
}

bool TRegistry::DeleteValue(const AnsiString& Name) {
    if (!FCurrentKey) return false;
    const LONG result = RegDeleteValueA(FCurrentKey, Name.c_str());
    if (result == ERROR_FILE_NOT_FOUND) return false;
    if (result != ERROR_SUCCESS)
        throw ERegistryException("Failed to delete '" + Name + "': " + SysErrorMessage(DWORD(result)));
    return true;
}

void TRegistry::WriteValue(const AnsiString& Name, DWORD Type, const void* Data, DWORD Size) {
    if (!FCurrentKey) throw ERegistryException("Failed to set data for '" + Name + "': no key is open");
    LONG result = RegSetValueExA(FCurrentKey, Name.c_str(), 0, Type, static_cast<const BYTE*>(Data), Size);
    if (result != ERROR_SUCCESS)
        throw ERegistryException("Failed to set data for '" + Name + "': " + SysErrorMessage(DWORD(result)));
}
