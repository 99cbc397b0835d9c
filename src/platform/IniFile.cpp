#include "IniFile.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// False only when the file exists but cannot be read; a missing file is empty.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return ::access(path.c_str(), F_OK) != 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A byte order mark would hide the first section.
        if (lines.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        lines.push_back(line);
    }
    return !in.bad();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    ReadLines(path, lines);
    return lines;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Whether a section, key and value can be written without changing the
// meaning of other lines.
bool Writable(const std::string& section, const std::string& key, const std::string& value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    if (section.find(']') != std::string::npos || Trim(section) != section || section.empty()) return false;
    std::string k = Trim(key);
    return k == key && !k.empty() && k.find('=') == std::string::npos && k[0] != ';' && k[0] != '#' && k[0] != '[';
}

// Section name of a "[name]" line, or false.
bool SectionOf(const std::string& line, std::string& name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// Key and value of a "key=value" line that is not a comment.
bool EntryOf(const std::string& line, std::string& key, std::string& value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

void MakeParents(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        ::mkdir(path.substr(0, pos).c_str(), 0700);
}

}  // namespace

std::string IniFile::ReadKey(const std::string& section, const std::string& key, const std::string& def) const {
    std::lock_guard<std::mutex> lock(mMutex);
    bool inSection = false;
    for (const std::string& line : ReadLines(mPath)) {
        std::string name, k, v;
        if (SectionOf(line, name)) {
            inSection = SameText(name, section);
        } else if (inSection && EntryOf(line, k, v) && SameText(k, key)) {
            return v;
        }
    }
    return def;
}

bool IniFile::WriteKey(const std::string& section, const std::string& key, const std::string& value) {
    if (!Writable(section, key, value)) return false;
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> lines;
    // Never replace a file that exists but could not be read.
    if (!ReadLines(mPath, lines)) return false;
    const std::string entry = key + "=" + value;
    bool inSection = false, done = false;
    long lastOfSection = -1;  // index after which a new key goes
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string name, k, v;
        if (SectionOf(lines[i], name)) {
            if (inSection) break;
            inSection = SameText(name, section);
            if (inSection) lastOfSection = static_cast<long>(i);
        } else if (inSection) {
            if (EntryOf(lines[i], k, v) && SameText(k, key)) {
                lines[i] = entry;
                done = true;
            } else if (!Trim(lines[i]).empty()) {
                lastOfSection = static_cast<long>(i);
            }
        }
    }
    if (!done) {
        if (lastOfSection >= 0) {
            lines.insert(lines.begin() + lastOfSection + 1, entry);
        } else {
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    }
    MakeParents(mPath);
    static std::atomic<unsigned> counter{0};
    const std::string tmp = mPath + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(++counter);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (const std::string& l : lines) out << l << '\n';
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    struct stat st {};
    if (::stat(mPath.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
    if (std::rename(tmp.c_str(), mPath.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}
