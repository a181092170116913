#include "ConfigDir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::filesystem::path ConfigDir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "quarlo";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return {};
    return std::filesystem::path(home) / ".config" / "quarlo";
}

std::filesystem::path DosDevicesDir() {
    std::filesystem::path dir = ConfigDir();
    return dir.empty() ? dir : dir / "dosdevices";
}
