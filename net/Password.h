// Where a program of ours takes the password for a network radio from:
// never its command line, which other users can read (ps, /proc), but a
// file or the environment. One rule for the client and the simulator.
#pragma once

#include "net/IcomPackets.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace net {

inline constexpr char PasswordVariable[] = "QUARLO_PASSWORD";
// A password file is refused beyond this size: it holds one short line.
inline constexpr size_t PasswordFileLimit = 4096;

// Why a user name or password given to one of our programs cannot be a
// radio's, in words for the user; nullopt when it can be. A radio's login
// carries each in CredentialSize bytes.
inline std::optional<std::string> UserNameFault(std::string_view User) {
    if (User.size() <= CredentialSize) return std::nullopt;
    return "--user takes at most " + std::to_string(CredentialSize) + " characters, as a radio does";
}
inline std::optional<std::string> PasswordFault(std::string_view Password) {
    if (Password.size() <= CredentialSize) return std::nullopt;
    return "the password may have at most " + std::to_string(CredentialSize) + " characters, as a radio's";
}
// The refusal of --password, naming the program's ways to give one instead.
inline std::string PasswordOptionRefused(std::string_view Ways) {
    return "a password is never given on the command line, which other users can read: use " + std::string(Ways);
}

// The password in a password file's text: its first line, without the line
// end (LF or CR LF). Empty when the text holds none.
inline std::string PasswordFromFile(std::string_view Text) {
    Text = Text.substr(0, Text.find('\n'));
    if (Text.ends_with('\r')) Text.remove_suffix(1);
    return std::string(Text);
}

// A password file that cannot be used, with a message for the user.
struct TPasswordFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The password in the file at Path (PasswordFromFile), read as a small file
// of the user's: never waits on a FIFO or a device, never reads more than
// PasswordFileLimit. Throws TPasswordFileError when the file is missing,
// no plain file, too large, unreadable or holds no password. (In the
// library quarlo_password, which reads the file through the platform.)
std::string ReadPasswordFile(const std::string& Path);

}  // namespace net
