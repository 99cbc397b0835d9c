#include "IniFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "LogFile.h"

namespace {

constexpr const char* kLogSection = "Config";

void Log(const std::string& text) { LogFile::Instance().WriteLog(text, kLogSection); }

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// False only when the file exists but cannot be read (error then says why);
// a missing file is empty.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string* error = nullptr) {
    lines.clear();
    // A folder opens as a stream that reads as empty.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (error) *error = std::strerror(EISDIR);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int openError = errno;
        if (::access(path.c_str(), F_OK) != 0) return true;
        if (error) *error = std::strerror(openError ? openError : EIO);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A byte order mark would hide the first section.
        if (lines.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        lines.push_back(line);
    }
    if (in.bad() && error) *error = "read error";
    return !in.bad();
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

// A "[name" line: its keys belong to no section we could name, so it ends
// the section before it rather than lend it its keys.
bool IsBrokenSection(const std::string& line) {
    std::string t = Trim(line);
    return !t.empty() && t.front() == '[' && t.find(']') == std::string::npos;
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

// Why a line is none of blank, comment, section and entry; empty when it is
// one of them.
std::string ParseProblem(const std::string& line) {
    if (line.find('\0') != std::string::npos) return "it holds a zero byte, the file is no text";
    if (IsBrokenSection(line)) return "a section header without its ']': the keys below it up to the next section are not read";
    std::string name, key, value;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || SectionOf(line, name) || EntryOf(line, key, value)) return {};
    return "neither a section, a key=value nor a comment";
}

// The start of a line for a log entry.
std::string Quoted(const std::string& line) {
    constexpr size_t kShown = 40;
    return "\"" + (line.size() > kShown ? line.substr(0, kShown) + "..." : line) + "\"";
}

void MakeParents(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        ::mkdir(path.substr(0, pos).c_str(), 0700);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes "<ini>.tmp<pid>.<n>" files that a writer left when it was killed
// between writing and renaming: those whose process is gone.
void RemoveStaleTemporaries(const std::string& path) {
    const std::string folder = FolderOf(path);
    const size_t slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        long pid = 0;
        auto [end, ec] = std::from_chars(first, last, pid);
        if (ec != std::errc() || end == first || end == last || *end != '.' || pid <= 0) continue;
        unsigned long n = 0;
        auto [nEnd, nEc] = std::from_chars(end + 1, last, n);
        if (nEc != std::errc() || nEnd != last || nEnd == end + 1) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes a rename in the folder survive a power loss.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string IniFile::ReadKey(const std::string& section, const std::string& key, const std::string& def) const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> lines;
    std::string error;
    if (!ReadLines(mPath, lines, &error)) {
        ReportOnce("read " + error, "The ini " + mPath + " cannot be read (" + error + "): [" + section + "] " + key +
                                        " and every other key of it take their defaults");
        return def;
    }
    // The first line that cannot be parsed is named, with how many more
    // there are: a file of random bytes gives one entry, not hundreds.
    std::string problem;
    size_t problemLine = 0, problems = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string why = ParseProblem(lines[i]);
        if (why.empty()) continue;
        if (problems++ == 0) {
            problem = std::move(why);
            problemLine = i;
        }
    }
    if (problems > 0) {
        const std::string what = "line " + std::to_string(problemLine + 1) + " " + Quoted(lines[problemLine]) +
                                 " cannot be parsed (" + problem + ")" +
                                 (problems > 1 ? ", nor can " + std::to_string(problems - 1) + " more lines" : "");
        ReportOnce(what, "The ini " + mPath + ", " + what + "; first read: [" + section + "] " + key);
    }
    bool inSection = false;
    for (const std::string& line : lines) {
        std::string name, k, v;
        if (SectionOf(line, name)) {
            inSection = SameText(name, section);
        } else if (IsBrokenSection(line)) {
            inSection = false;
        } else if (inSection && EntryOf(line, k, v) && SameText(k, key)) {
            return v;
        }
    }
    return def;
}

void IniFile::ReportNotANumber(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& outcome) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string what = "[" + section + "] " + key + "=" + Quoted(value);
    ReportOnce(what, "The ini " + mPath + ", " + what + ": not a whole number in range; " + outcome);
}

void IniFile::ReportOnce(const std::string& problem, const std::string& text) const {
    if (mReported.insert(problem).second) Log(text);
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
        } else if (IsBrokenSection(lines[i])) {
            if (inSection) break;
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
    RemoveStaleTemporaries(mPath);
    static std::atomic<unsigned> counter{0};
    const std::string tmp = mPath + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(++counter);
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += '\n';
    }
    // The new text reaches the disk before the rename makes it the ini: a
    // power loss leaves the old file or the new one, never an empty one.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (::stat(mPath.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), mPath.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    SyncFolder(FolderOf(mPath));
    return true;
}
