// Where a program of ours takes the password for a network radio from:
// never its command line, which other users can read (ps, /proc), but a
// file or the environment. One rule for the client and the simulator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace net {

inline constexpr char PasswordVariable[] = "QUARLO_PASSWORD";
// A password file is refused beyond this size: it holds one short line.
inline constexpr size_t PasswordFileLimit = 4096;

// The password in a password file's text: its first line, without the line
// end (LF or CR LF). Empty when the text holds none.
inline std::string PasswordFromFile(std::string_view Text) {
    Text = Text.substr(0, Text.find('\n'));
    if (Text.ends_with('\r')) Text.remove_suffix(1);
    return std::string(Text);
}

}  // namespace net
