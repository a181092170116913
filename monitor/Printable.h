#pragma once

#include <string>
#include <string_view>

// Text as the terminal may show it: control bytes (C0, DEL, C1) and bytes
// that are not UTF-8 are written as \x1b, so that a crafted file cannot
// steer the terminal, and a NUL cannot cut a message short.
std::string Printable(std::string_view Text);
