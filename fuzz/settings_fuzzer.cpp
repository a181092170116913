// Feeds arbitrary text to the registry calls as the settings file, and
// reads it as both programs do: the key, the port's name, speed and number.
// The file lives in a folder of its own in memory (XDG_CONFIG_HOME).
#include "port/Settings.h"
#include "platform/win32/Win32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void Require(bool Condition) {
    if (!Condition) __builtin_trap();
}

std::string SettingsFile() {
    static const std::string Path = [] {
        char Dir[] = "/dev/shm/quarlo-settings-fuzz-XXXXXX";
        Require(mkdtemp(Dir) != nullptr);
        setenv("XDG_CONFIG_HOME", Dir, 1);
        const std::string Folder = std::string(Dir) + "/quarlo";
        Require(mkdir(Folder.c_str(), 0700) == 0);
        return Folder + "/HKCU.reg";
    }();
    return Path;
}

void Query(HKEY Key, const char* Name) {
    BYTE Value[64];
    DWORD Type = REG_NONE, Size = sizeof Value;
    const LONG Result = RegQueryValueExA(Key, Name, nullptr, &Type, Value, &Size);
    if (Result == ERROR_SUCCESS) {
        Require(Size <= sizeof Value);
        Require(Type != REG_DWORD || Size == sizeof(DWORD));
        Require(Type != REG_SZ || (Size > 0 && Value[Size - 1] == 0));
    } else {
        Require(Result == ERROR_FILE_NOT_FOUND || Result == ERROR_MORE_DATA);
    }
}

}  // namespace

// Every reading allocates the file's text: a small quarantine keeps
// AddressSanitizer from touching new memory for each (see receiver_fuzzer).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Path = SettingsFile();
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(Fd >= 0 && write(Fd, Data, Size) == ssize_t(Size));
    close(Fd);
    HKEY Key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_READ, &Key) != ERROR_SUCCESS) return 0;
    for (const char* Name : {SettingsPortName, SettingsSpeed, SettingsPortNum, ""}) Query(Key, Name);
    Require(RegCloseKey(Key) == ERROR_SUCCESS);
    return 0;
}
