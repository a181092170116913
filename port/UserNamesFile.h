// The user's names file as both programs read it: names.txt in the
// configuration folder, or a file the user names. Read whole, bounded, never
// blocking on a FIFO or a device.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// ConfigDir()/names.txt; empty when there is no configuration folder.
std::filesystem::path UserNamesFile();

// The largest names file read: far more than 256 names with comments.
inline constexpr std::size_t MaxUserNamesFile = 64 * 1024;

struct TNamesLoad {
    bool Read = false;                  // the file was there and read; its good lines are in force
    std::vector<std::string> Messages;  // what went wrong, one line each, naming the file (and line)
};

// Reads the names file and puts its names in force for the frame lines
// (SetUserNames). A missing file is no fault when Optional: the table's
// names stand. A file that cannot be read leaves no user names in force.
TNamesLoad LoadUserNames(const std::filesystem::path& File, bool Optional);
