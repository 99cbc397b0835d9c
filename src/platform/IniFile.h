#pragma once
// A Windows-style ini file. Sections and keys match without regard to case;
// writing a key rewrites the file atomically and keeps every other line: the
// new text goes to "<ini>.tmp<pid>.<n>", is synced to the disk and renamed
// over the ini, and the folder is synced. Temporary files of the same ini
// whose writer died are removed at the next write.
//
// What makes a read fall back to defaults unasked (a file that cannot be
// read, a line that cannot be parsed, a number that is none) is logged,
// each once per file object, so a user sees why a setting did not hold.
#include <mutex>
#include <set>
#include <string>

class IniFile {
public:
    explicit IniFile(std::string path) : mPath(std::move(path)) {}

    const std::string& Path() const { return mPath; }
    std::string ReadKey(const std::string& section, const std::string& key, const std::string& def) const;
    // For a key whose value a caller wanted as a number and could not read
    // whole; outcome says what was made of it.
    void ReportNotANumber(const std::string& section, const std::string& key, const std::string& value,
                          const std::string& outcome) const;
    // Returns false when the file could not be read or written, and for a
    // section, key or value that would change other lines (line breaks, a
    // key with '=', a section with ']').
    bool WriteKey(const std::string& section, const std::string& key, const std::string& value);

private:
    // Logs text unless the problem was reported before.
    void ReportOnce(const std::string& problem, const std::string& text) const;

    std::string mPath;
    mutable std::mutex mMutex;
    mutable std::set<std::string> mReported;
};
