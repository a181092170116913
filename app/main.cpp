// Quarlo: a tester for the CI-V bus. One window; --help and --version are
// answered before Qt starts (they need no display), every other argument
// goes to Qt.
#include "app/quarlounit1.h"
#include "civ/quarlo_support_form.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

const char Help[] =
    "Usage: quarlo [--help | --version] [Qt option]...\n"
    "A tester for the CI-V bus of Icom radios: compose and send one CI-V frame,\n"
    "see every frame on the bus decoded, one line each.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Other arguments go to Qt, for example -platform offscreen or -style fusion.\n"
    "\n"
    "COMn is the device linked as $XDG_CONFIG_HOME/quarlo/dosdevices/comN (default\n"
    "~/.config/quarlo/dosdevices/comN), else /dev/ttyS<N-1>. The last port and\n"
    "speed are kept in $XDG_CONFIG_HOME/quarlo/HKCU.reg. See quarlo(1).\n";

// Standard output as an exit status: a write that failed (a full disk, a
// closed pipe) is no success.
int Written() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "quarlo: cannot write the output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("quarlo %s\n", QUARLO_VERSION);
            return Written();
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(Help, stdout);
            return Written();
        }
    }
    PrepareToolkit();
    QApplication qt(argc, argv);
    TApplication application;
    Application->Initialize();
    Application->SetTitle("Quarlo");
    Application->CreateForm(quarlof1);
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
