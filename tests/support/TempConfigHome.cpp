#include "TempConfigHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TempConfigHome::TempConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
        FOld = old;
        FHadOld = true;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "quarlo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    setenv("XDG_CONFIG_HOME", FPath.c_str(), 1);
}

TempConfigHome::~TempConfigHome() {
    if (FHadOld)
        setenv("XDG_CONFIG_HOME", FOld.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}
