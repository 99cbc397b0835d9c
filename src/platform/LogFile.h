#pragma once
// The process log: one line per entry, "YYYY-MM-DD hh:mm:ss.mmm [section] text".
#include <cstdio>
#include <mutex>
#include <string>

class LogFile {
public:
    static LogFile& Instance();

    void WriteLog(const std::string& text, const std::string& section);
    void WriteStackTrace();

    // The log lies in the state folder as QMTSER.log unless set otherwise.
    void SetPath(const std::string& path);
    const std::string& GetPath() const { return mPath; }

private:
    LogFile();
    ~LogFile();
    void OpenLocked();

    std::mutex mMutex;
    std::string mPath;
    FILE* mFile = nullptr;
};

// Marks a scope in the log: "<text> - begin" on entry, "<text> - end" on exit.
class AutoLog {
public:
    AutoLog(std::string text, std::string section);
    ~AutoLog();
    AutoLog(const AutoLog&) = delete;
    AutoLog& operator=(const AutoLog&) = delete;

private:
    std::string mText, mSection;
};
