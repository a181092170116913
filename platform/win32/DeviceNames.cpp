// Which device a port name stands for: a COM name's link or ttyS node, or
// an absolute path.
#include "Devices.h"

#include "ComNames.h"

#include <filesystem>

namespace win32 {

namespace fs = std::filesystem;

std::vector<std::string> DevicePlaces(std::string_view Name) {
    if (Name.starts_with("/")) return {std::string(Name)};
    int number = ComNumber(Name);
    if (number == 0) return {};
    std::vector<std::string> places;
    if (fs::path link = ComLink(number); !link.empty()) places.push_back(link.string());
    places.push_back("/dev/ttyS" + std::to_string(number - 1));
    return places;
}

std::string DeviceFromName(std::string_view Name) {
    std::vector<std::string> places = DevicePlaces(Name);
    for (const std::string& place : places) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(place, ec))) return place;
    }
    return places.empty() ? std::string() : places.back();
}

std::string DeviceNode(std::string_view Name) {
    std::string place = DeviceFromName(Name);
    if (place.empty()) return {};
    std::error_code ec;
    fs::path node = fs::canonical(place, ec);
    if (ec) return {};
    fs::path rel = node.lexically_relative("/dev");
    return rel.empty() || rel.begin()->string() == ".." ? node.string() : rel.string();
}

}  // namespace win32
