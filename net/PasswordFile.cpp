#include "net/Password.h"

#include "platform/win32/SmallFile.h"

#include <cstring>

namespace net {

std::string ReadPasswordFile(const std::string& Path) {
    const win32::TSmallFile f = win32::ReadSmallFile(Path, PasswordFileLimit);
    switch (f.Result) {
    case win32::TSmallFileResult::Ok: break;
    case win32::TSmallFileResult::Missing: throw TPasswordFileError("the password file " + Path + " does not exist");
    case win32::TSmallFileResult::NotRegular: throw TPasswordFileError("the password file " + Path + " is not a plain file");
    case win32::TSmallFileResult::TooLarge:
        throw TPasswordFileError("the password file " + Path + " is larger than " + std::to_string(PasswordFileLimit) +
                                 " bytes: it should hold one line");
    case win32::TSmallFileResult::Failed:
        throw TPasswordFileError("cannot read the password file " + Path + ": " + std::strerror(f.Error));
    }
    std::string Password = PasswordFromFile(f.Text);
    if (Password.empty()) throw TPasswordFileError("the password file " + Path + " holds no password on its first line");
    return Password;
}

}  // namespace net
