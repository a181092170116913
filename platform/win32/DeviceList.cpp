// The serial devices of the machine to pick from, and the names udev gives
// them by maker, product and serial number.
#include "Devices.h"

#include "SmallFile.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>

namespace win32 {

namespace {

namespace fs = std::filesystem;

// "ttyUSB12" for Prefix "ttyUSB": the number, else -1.
int NodeNumber(std::string_view Name, std::string_view Prefix) {
    if (!Name.starts_with(Prefix)) return -1;
    Name.remove_prefix(Prefix.size());
    int number = -1;
    auto [end, error] = std::from_chars(Name.data(), Name.data() + Name.size(), number);
    if (Name.empty() || error != std::errc() || end != Name.data() + Name.size()) return -1;
    return number;
}

// The nodes listed, in this order; ttyS only with a UART behind it.
constexpr std::string_view NodePrefixes[] = {"ttyUSB", "ttyACM", "ttyS"};

// One line of a sysfs attribute, without its line end; empty when missing.
std::string Attribute(const fs::path& Path) {
    TSmallFile file = ReadSmallFile(Path.string(), 4096);
    if (file.Result != TSmallFileResult::Ok) return {};
    std::string text = file.Text.substr(0, file.Text.find('\n'));
    return text;
}

// A serial core port whose type is 0 (unknown) has no UART: the placeholder
// ports every PC lists.
bool HasUart(const fs::path& SysRoot, const std::string& Node) {
    std::string type = Attribute(SysRoot / "class/tty" / Node / "type");
    return !type.empty() && type != "0";
}

// The USB product of a ttyUSB (interface, then device) or ttyACM (device)
// node, when sysfs names one.
std::string UsbProduct(const fs::path& SysRoot, const std::string& Node) {
    const fs::path device = SysRoot / "class/tty" / Node / "device";
    for (const char* up : {"../product", "../../product"}) {
        std::string product = Attribute(device / up);
        if (!product.empty()) return product;
    }
    return {};
}

std::string Spaced(std::string Text) {
    std::replace(Text.begin(), Text.end(), '_', ' ');
    return Text;
}

// The node that a link in Folder leads to, inside Root when it is absolute
// under /dev: "ttyUSB0"; empty when it leads nowhere.
std::string LinkNode(const fs::path& Root, const fs::path& Link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(Link, ec);
    if (ec) return {};
    if (target.is_absolute()) {
        // Inside the tree given, or a /dev path that the tree stands for.
        fs::path rel = target.lexically_relative(Root);
        if (rel.empty() || rel.begin()->string() == "..") rel = target.lexically_relative("/dev");
        if (rel.empty() || rel.begin()->string() == "..") return {};
        target = Root / rel;
    } else {
        target = (Link.parent_path() / target).lexically_normal();
    }
    fs::path rel = target.lexically_relative(Root);
    if (rel.empty() || rel.begin()->string() == ".." || !fs::exists(target, ec)) return {};
    return rel.string();
}

}  // namespace

std::string DescribeByIdName(std::string_view Name) {
    // usb-<maker>_<product>_<serial>-if<NN>[-port<N>], blanks made underscores.
    if (Name.starts_with("usb-")) Name.remove_prefix(4);
    if (size_t at = Name.rfind("-if"); at != std::string_view::npos) Name = Name.substr(0, at);
    return Spaced(std::string(Name));
}

std::vector<TSerialDevice> ListSerialDevices(const std::string& DevRoot, const std::string& SysRoot) {
    const fs::path dev = DevRoot, sys = SysRoot;
    std::vector<TSerialDevice> devices;
    std::set<std::string> named;  // nodes that have a by-id name
    std::error_code ec;
    std::vector<fs::path> links;
    for (const fs::directory_entry& entry : fs::directory_iterator(dev / fs::path(ByIdFolder).lexically_relative("/dev"), ec))
        links.push_back(entry.path());
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::string node = LinkNode(dev, link);
        if (node.empty()) continue;  // a stale name of a device that is gone
        named.insert(node);
        devices.push_back({link.string(), node, DescribeByIdName(link.filename().string())});
    }

    // The other nodes, each kind in the order of its number.
    std::map<std::pair<size_t, int>, std::string> nodes;
    for (const fs::directory_entry& entry : fs::directory_iterator(dev, ec)) {
        const std::string name = entry.path().filename().string();
        for (size_t kind = 0; kind < std::size(NodePrefixes); ++kind)
            if (int number = NodeNumber(name, NodePrefixes[kind]); number >= 0) nodes[{kind, number}] = name;
    }
    for (const auto& [key, node] : nodes) {
        if (named.count(node)) continue;
        if (NodePrefixes[key.first] == "ttyS") {
            if (HasUart(sys, node)) devices.push_back({(dev / node).string(), node, "serial port"});
            continue;
        }
        std::string product = UsbProduct(sys, node);
        devices.push_back({(dev / node).string(), node, product.empty() ? "USB serial device" : product});
    }
    return devices;
}

std::string ByIdPath(std::string_view Name, const std::string& DevRoot) {
    if (Name.empty() || Name.find('/') != std::string_view::npos || Name == "." || Name == "..") return {};
    const fs::path path = fs::path(DevRoot) / fs::path(ByIdFolder).lexically_relative("/dev") / Name;
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) ? path.string() : std::string();
}

std::string PreferredDevicePath(const std::string& Path, const std::string& DevRoot, const std::string& SysRoot) {
    std::error_code ec;
    const fs::path device = fs::canonical(Path, ec);
    if (ec) return Path;
    for (const TSerialDevice& d : ListSerialDevices(DevRoot, SysRoot)) {
        if (d.Device.empty() || d.Path == Path) continue;
        if (fs::canonical(d.Path, ec) == device && !ec) return d.Path;
    }
    return Path;
}

}  // namespace win32
