// The current user's registry through the Win32 registry calls, which keep
// it in one text file (platform/win32/Win32.h says where and how).
#pragma once

#include "Classes.h"

#include "platform/win32/Win32.h"

class ERegistryException : public Exception { using Exception::Exception; };

enum TRegDataType : uint8_t { rdUnknown, rdString, rdInteger };

class TRegistry : public TObject {
public:
    TRegistry() = default;
    ~TRegistry() override;
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Key paths are relative to HKEY_CURRENT_USER, e.g. "SOFTWARE\\Maker\\tool";
    // names of keys and values compare without regard to case.
    bool KeyExists(const AnsiString& Key) const;
    // Makes Key the current key; without CanCreate only an existing key opens.
    bool OpenKey(const AnsiString& Key, bool CanCreate);

    TRegDataType GetDataType(const AnsiString& Name) const;
    // An absent value reads as the empty text; a value of another type raises.
    AnsiString ReadString(const AnsiString& Name) const;
    // An absent value or a value of another type raises.
    int ReadInteger(const AnsiString& Name) const;
    void WriteString(const AnsiString& Name, const AnsiString& Value);
    void WriteInteger(const AnsiString& Name, int Value);
    // False when there was no such value.
    bool DeleteValue(const AnsiString& Name);

    // Where the file lives.
    static AnsiString FileName();

    AnsiString ClassName() const override { return "TRegistry"; }

private:
    void CloseKey();
    // The value's type and bytes; false when it does not exist.
    bool ReadValue(const AnsiString& Name, DWORD& Type, std::string& Data) const;
    void WriteValue(const AnsiString& Name, DWORD Type, const void* Data, DWORD Size);

    HKEY FCurrentKey = nullptr;
};
