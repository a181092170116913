#pragma once

#include <string>

// Points XDG_CONFIG_HOME at a fresh temporary folder for the lifetime of the
// object, and puts the previous value back afterwards. The folder and all
// it holds are removed.
class TempConfigHome {
public:
    TempConfigHome();
    ~TempConfigHome();
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::string& Path() const { return FPath; }
    std::string QuarloDir() const { return FPath + "/quarlo"; }

private:
    std::string FPath;
    std::string FOld;
    bool FHadOld = false;
};
