#include "Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char Header[] = "Windows Registry Editor Version 5.00";
const char Root[] = "HKEY_CURRENT_USER\\";

bool SameText(const std::string& a, const std::string& b) {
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

    Key* Find(const std::string& path) {
        for (Key& k : Keys)
            if (SameText(k.Path, path)) return &k;
        return nullptr;
    }
};

std::string Quote(const std::string& s) {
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
        continue;
    }
    // An empty file holds no keys; anything else must be in the format.
    if ((anyText && !headerSeen) || !in.eof()) {
        file.Parsed = false;
        file.Keys.clear();
    }
    return file;
}

RegFile Load() {
    std::ifstream in(TRegistry::FileName(), std::ios::binary);
    if (!in) return {};
    return Parse(in);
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
void KeepAside(const std::string& path) {
    std::string aside = path + ".bad";
    for (int n = 1; fs::exists(aside); ++n) aside = path + ".bad." + std::to_string(n);
    fs::rename(path, aside);
}

void Save(const RegFile& file, const std::string& valueName) {
    std::string path = TRegistry::FileName();
    std::string failure = "Failed to set data for '" + valueName + "'";
    try {
        fs::create_directories(fs::path(path).parent_path());
        if (file.Exists && !file.Parsed) KeepAside(path);
    } catch (const fs::filesystem_error& e) {
        throw ERegistryException(failure + ": " + e.code().message());
    }
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) throw ERegistryException(failure + ": " + std::strerror(errno));
    std::string text = Render(file);
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    int error = errno;
    ok = ok && fsync(fd) == 0;
    if (!ok) error = errno;
    close(fd);
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        throw ERegistryException(failure + ": " + std::strerror(error));
    }
}

bool IsDword(const std::string& data) {
    return data.size() == 14 && data.rfind("dword:", 0) == 0 &&
           std::all_of(data.begin() + 6, data.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

struct TRegistry::Value {
    std::string Data;
};

AnsiString TRegistry::FileName() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else if (passwd* pw = getpwuid(getuid())) {
        base = std::string(pw->pw_dir) + "/.config";
    }
    return base + "/quarlo/HKCU.reg";
}

bool TRegistry::KeyExists(const AnsiString& KeyPath) const {
    std::string path = Root + KeyPath;
    for (const Key& k : Load().Keys) {
        // A key exists when it is listed or when one of its subkeys is.
        if (SameText(k.Path, path)) return true;
        if (k.Path.size() > path.size() && k.Path[path.size()] == '\\' && SameText(k.Path.substr(0, path.size()), path))
            return true;
    }
    return false;
}

bool TRegistry::OpenKey(const AnsiString& KeyPath, bool CanCreate) {
    if (!CanCreate && !KeyExists(KeyPath)) return false;
    FCurrentKey = KeyPath;
    FOpen = true;
    return true;
}

std::optional<TRegistry::Value> TRegistry::FindValue(const AnsiString& Name) const {
    if (!FOpen) return std::nullopt;
    RegFile file = Load();
    if (Key* k = file.Find(Root + FCurrentKey))
        for (const Entry& e : k->Values)
            if (SameText(e.Name, Name.empty() ? "@" : Name)) return Value{e.Data};
    return std::nullopt;
}

TRegDataType TRegistry::GetDataType(const AnsiString& Name) const {
    std::optional<Value> v = FindValue(Name);
    if (!v) return rdUnknown;
    if (IsDword(v->Data)) return rdInteger;
    size_t pos = 0;
    std::string text;
    if (Unquote(v->Data, pos, text) && pos == v->Data.size()) return rdString;
    return rdUnknown;
}

AnsiString TRegistry::ReadString(const AnsiString& Name) const {
    std::optional<Value> v = FindValue(Name);
    if (!v) return "";
    size_t pos = 0;
    std::string text;
    if (!Unquote(v->Data, pos, text) || pos != v->Data.size())
        throw ERegistryException("Invalid data type for '" + Name + "'");
    return text;
}

int TRegistry::ReadInteger(const AnsiString& Name) const {
    std::optional<Value> v = FindValue(Name);
    if (!v) throw ERegistryException("Failed to get data for '" + Name + "'");
    if (!IsDword(v->Data)) throw ERegistryException("Invalid data type for '" + Name + "'");
    return int(uint32_t(std::stoul(v->Data.substr(6), nullptr, 16)));
}

void TRegistry::WriteString(const AnsiString& Name, const AnsiString& Data) { Write(Name, Quote(Data)); }

void TRegistry::WriteInteger(const AnsiString& Name, int Data) {
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", unsigned(Data));
    Write(Name, text);
}

void TRegistry::Write(const AnsiString& Name, const AnsiString& Data) {
    if (!FOpen) throw ERegistryException("Failed to set data for '" + Name + "': no key is open");
    RegFile file = Load();
    std::string path = Root + FCurrentKey;
    Key* k = file.Find(path);
    if (!k) k = &file.Keys.emplace_back(Key{path, {}});
    std::string name = Name.empty() ? "@" : Name;
    auto it = std::find_if(k->Values.begin(), k->Values.end(), [&](const Entry& e) { return SameText(e.Name, name); });
    if (it != k->Values.end())
        it->Data = Data;
    else
        k->Values.push_back(Entry{name, Data});
    Save(file, Name);
}
