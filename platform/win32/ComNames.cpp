#include "ComNames.h"

#include "ConfigDir.h"

#include <cctype>
#include <charconv>

namespace win32 {

namespace {

constexpr std::string_view Prefix = "COM";
constexpr std::string_view DevicePrefix = "\\\\.\\";

}  // namespace

int ComNumber(std::string_view Name) {
    if (Name.starts_with(DevicePrefix)) Name.remove_prefix(DevicePrefix.size());
    if (Name.size() <= Prefix.size()) return 0;
    for (std::size_t i = 0; i < Prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(Name[i])) != Prefix[i]) return 0;
    Name.remove_prefix(Prefix.size());
    if (Name.front() == '0') return 0;
    int number = 0;
    auto [end, error] = std::from_chars(Name.data(), Name.data() + Name.size(), number);
    if (error != std::errc() || end != Name.data() + Name.size() || number < 1) return 0;
    return number;
}

std::string ComName(int Number) { return std::string(Prefix) + std::to_string(Number); }

std::filesystem::path ComLink(int Number) {
    const std::filesystem::path folder = DosDevicesDir();
    return folder.empty() ? folder : folder / ("com" + std::to_string(Number));
}

}  // namespace win32
