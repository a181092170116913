// Reading a small text file of the user's (settings, names) whole, without
// ever blocking and without unbounded memory: a FIFO, a device or a folder
// planted in its place is refused, and so is a file larger than the caller's
// limit. A call of our own; Win32 has none like it.
#pragma once

#include <cstddef>
#include <string>

namespace win32 {

enum class TSmallFileResult { Ok, Missing, NotRegular, TooLarge, Failed };

struct TSmallFile {
    TSmallFileResult Result = TSmallFileResult::Failed;
    std::string Text; // the contents, when Ok
    int Error = 0;    // errno of the failure, when Missing or Failed
};

TSmallFile ReadSmallFile(const std::string& Path, std::size_t Limit);

} // namespace win32
