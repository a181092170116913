// The current user's registry, kept in one text file in the registry export
// format at $XDG_CONFIG_HOME/quarlo/HKCU.reg (default ~/.config/quarlo).
// Reading never creates anything. Every write replaces the file atomically
// and keeps every other key and value in it; a file that cannot be parsed
// reads as empty and is kept aside as HKCU.reg.bad before a new one is
// written.
#pragma once

#include "Classes.h"

#include <optional>

class ERegistryException : public Exception { using Exception::Exception; };

enum TRegDataType : uint8_t { rdUnknown, rdString, rdInteger };

class TRegistry : public TObject {
public:
    TRegistry() = default;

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

    // Where the file lives.
    static AnsiString FileName();

    AnsiString ClassName() const override { return "TRegistry"; }

private:
    struct Value;
    std::optional<Value> FindValue(const AnsiString& Name) const;
    void Write(const AnsiString& Name, const AnsiString& Data);

    AnsiString FCurrentKey;
    bool FOpen = false;
};
