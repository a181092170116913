// The registry calls on one text file in the registry export format:
//   Windows Registry Editor Version 5.00
//   [HKEY_CURRENT_USER\SOFTWARE\...]
//   "name"="text"
//   "name"=dword:0000000a
#include "ConfigDir.h"
#include "Handles.h"
#include "SmallFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace win32 {

namespace {

namespace fs = std::filesystem;

const char Header[] = "Windows Registry Editor Version 5.00";
const char Root[] = "HKEY_CURRENT_USER";

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct Entry {
    std::string Name;  // "@" is the key's default value
    std::string Data;  // the text after '=', as it stands in the file
};
struct Key {
    std::string Path;  // full path, root included
    std::vector<Entry> Values;
};

// The file's contents; Parsed is false for a file that exists but is not in
// the export format.
struct RegFile {
    bool Exists = false;
    bool Parsed = true;
    std::vector<Key> Keys;

    Key* Find(std::string_view path) {
        for (Key& k : Keys)
            if (SameText(k.Path, path)) return &k;
        return nullptr;
    }
};

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool Unquote(const std::string& s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        if (s[pos] == '\\' && pos + 1 < s.size()) {
            out += s[++pos];
        } else if (s[pos] == '"') {
            ++pos;
            return true;
        } else {
            out += s[pos];
        }
    }
    return false;
}

RegFile Parse(std::istream& in) {
    RegFile file;
    file.Exists = true;
    std::string line;
    bool headerSeen = false;
    bool anyText = false;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!headerSeen) {
            if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            if (line.empty()) continue;
            anyText = true;
            if (line != Header) break;
            headerSeen = true;
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3 || line[1] == '-') break;
            std::string path = line.substr(1, line.size() - 2);
            current = file.Find(path);
            if (!current) current = &file.Keys.emplace_back(Key{path, {}});
            continue;
        }
        if (!current) break;
        Entry e;
        size_t pos = 0;
        if (line[0] == '@') {
            e.Name = "@";
            pos = 1;
        } else if (!Unquote(line, pos, e.Name)) {
            break;
        }
        if (pos >= line.size() || line[pos] != '=') break;
        e.Data = line.substr(pos + 1);
        // Binary values continue on the next line after a backslash.
        while (!e.Data.empty() && e.Data.back() == '\\' && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            e.Data += "\n" + line;
        }
        current->Values.push_back(e);
    }
    // An empty file holds no keys; anything else must be in the format.
    if ((anyText && !headerSeen) || !in.eof()) {
        file.Parsed = false;
        file.Keys.clear();
    }
    return file;
}

fs::path FilePath() {
    fs::path dir = ConfigDir();
    return dir.empty() ? dir : dir / "HKCU.reg";
}

// Far more than the few values of this program's settings.
constexpr std::size_t MaxFileSize = 1 << 20;

RegFile Load() {
    const TSmallFile Read = ReadSmallFile(FilePath(), MaxFileSize);
    switch (Read.Result) {
    case TSmallFileResult::Ok: {
        std::istringstream in(Read.Text);
        return Parse(in);
    }
    case TSmallFileResult::NotRegular:  // a FIFO, a device, a folder
    case TSmallFileResult::TooLarge: {
        RegFile bad;
        bad.Exists = true;
        bad.Parsed = false;
        return bad;
    }
    case TSmallFileResult::Missing:
    case TSmallFileResult::Failed: break;
    }
    return {};
}

std::string Render(const RegFile& file) {
    std::string out = std::string(Header) + "\n";
    for (const Key& k : file.Keys) {
        out += "\n[" + k.Path + "]\n";
        for (const Entry& e : k.Values) out += (e.Name == "@" ? "@" : Quote(e.Name)) + "=" + e.Data + "\n";
    }
    return out;
}

// Keeps an unreadable file under a name of its own: HKCU.reg.bad, or
// HKCU.reg.bad.N when that is taken.
void KeepAside(const fs::path& path) {
    std::string aside = path.string() + ".bad";
    for (int n = 1; fs::exists(aside); ++n) aside = path.string() + ".bad." + std::to_string(n);
    fs::rename(path, aside);
}

// Replaces the file atomically: a temporary file, fsync, rename.
LONG Save(const RegFile& file) {
    fs::path path = FilePath();
    if (path.empty()) return ENOENT;
    try {
        fs::create_directories(path.parent_path());
        if (file.Exists && !file.Parsed) KeepAside(path);
    } catch (const fs::filesystem_error& e) {
        return e.code().value();
    }
    std::string temp = path.string() + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return errno;
    std::string text = Render(file);
    int error = 0;
    for (size_t done = 0; !error && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += size_t(n);
    }
    if (!error && fsync(fd) != 0) error = errno;
    close(fd);
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) unlink(temp.c_str());
    return error;
}

bool IsDword(const std::string& data) {
    return data.size() == 14 && data.rfind("dword:", 0) == 0 &&
           std::all_of(data.begin() + 6, data.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// An open key: its full path, root included.
class RegKey : public HandleObject {
public:
    explicit RegKey(std::string Path) : FPath(std::move(Path)) {}
    const std::string& Path() const { return FPath; }

private:
    const std::string FPath;
};

// The full path of a subkey of an open key (or of the root).
bool SubKeyPath(HKEY Parent, LPCSTR SubKey, std::string& Path) {
    if (Parent == HKEY_CURRENT_USER) {
        Path = Root;
    } else {
        auto key = FindHandle<RegKey>(reinterpret_cast<HANDLE>(Parent));
        if (!key) return false;
        Path = key->Path();
    }
    if (SubKey && *SubKey) Path += std::string("\\") + SubKey;
    return true;
}

bool KeyListed(RegFile& File, const std::string& Path) {
    for (const Key& k : File.Keys) {
        // A key exists when it is listed or when one of its subkeys is.
        if (SameText(k.Path, Path)) return true;
        if (k.Path.size() > Path.size() && k.Path[Path.size()] == '\\' &&
            SameText(std::string_view(k.Path).substr(0, Path.size()), Path))
            return true;
    }
    return false;
}

HKEY AddKey(const std::string& Path) { return reinterpret_cast<HKEY>(AddHandle(std::make_shared<RegKey>(Path))); }

std::shared_ptr<RegKey> FindKey(HKEY Key) {
    if (Key == HKEY_CURRENT_USER) return std::make_shared<RegKey>(Root);
    return FindHandle<RegKey>(reinterpret_cast<HANDLE>(Key));
}

std::string ValueName(LPCSTR Name) { return Name && *Name ? Name : "@"; }

}  // namespace

}  // namespace win32

using namespace win32;

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    std::string path;
    if (!SubKeyPath(hKey, lpSubKey, path)) return EBADF;
    RegFile file = Load();
    if (!KeyListed(file, path)) return ERROR_FILE_NOT_FOUND;
    *phkResult = AddKey(path);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    std::string path;
    if (!SubKeyPath(hKey, lpSubKey, path)) return EBADF;
    if (lpdwDisposition) {
        RegFile file = Load();
        *lpdwDisposition = KeyListed(file, path) ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    *phkResult = AddKey(path);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, BYTE* lpData, LPDWORD lpcbData) {
    auto key = FindKey(hKey);
    if (!key) return EBADF;
    RegFile file = Load();
    Key* k = file.Find(key->Path());
    const std::string name = ValueName(lpValueName);
    const Entry* found = nullptr;
    if (k)
        for (const Entry& e : k->Values)
            if (SameText(e.Name, name)) found = &e;
    if (!found) return ERROR_FILE_NOT_FOUND;

    DWORD type = REG_NONE;
    std::string bytes;
    size_t pos = 0;
    std::string text;
    if (IsDword(found->Data)) {
        type = REG_DWORD;
        uint32_t v = uint32_t(std::stoul(found->Data.substr(6), nullptr, 16));
        bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
    } else if (Unquote(found->Data, pos, text) && pos == found->Data.size()) {
        type = REG_SZ;
        bytes = text;
        bytes += '\0';
    }
    if (lpType) *lpType = type;
    if (!lpcbData) return lpData ? EINVAL : ERROR_SUCCESS;
    const DWORD room = *lpcbData;
    *lpcbData = DWORD(bytes.size());
    if (!lpData) return ERROR_SUCCESS;
    if (room < bytes.size()) return ERROR_MORE_DATA;
    std::memcpy(lpData, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    auto key = FindKey(hKey);
    if (!key) return EBADF;
    std::string data;
    if (dwType == REG_DWORD && cbData == sizeof(uint32_t)) {
        uint32_t v;
        std::memcpy(&v, lpData, sizeof v);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", v);
        data = text;
    } else if (dwType == REG_SZ) {
        // The text ends at its first zero byte, or after cbData bytes.
        const char* chars = reinterpret_cast<const char*>(lpData);
        data = Quote(std::string_view(chars, strnlen(chars, cbData)));
    } else {
        return EINVAL;
    }
    RegFile file = Load();
    Key* k = file.Find(key->Path());
    if (!k) k = &file.Keys.emplace_back(Key{key->Path(), {}});
    const std::string name = ValueName(lpValueName);
    auto it = std::find_if(k->Values.begin(), k->Values.end(), [&](const Entry& e) { return SameText(e.Name, name); });
    if (it != k->Values.end())
        it->Data = data;
    else
        k->Values.push_back(Entry{name, data});
    return Save(file);
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    auto key = FindKey(hKey);
    if (!key) return EBADF;
    RegFile file = Load();
    Key* k = file.Find(key->Path());
    const std::string name = ValueName(lpValueName);
    if (!k || std::erase_if(k->Values, [&](const Entry& e) { return SameText(e.Name, name); }) == 0)
        return ERROR_FILE_NOT_FOUND;
    return Save(file);
}

LONG RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    if (!FindKey(hKey)) return EBADF;
    return CloseHandle(reinterpret_cast<HANDLE>(hKey)) ? ERROR_SUCCESS : EBADF;
}
