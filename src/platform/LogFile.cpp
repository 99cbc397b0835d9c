#include "LogFile.h"

#include <ctime>
#include <execinfo.h>
#include <sys/time.h>

#include "Paths.h"

LogFile& LogFile::Instance() {
    // Never destroyed: destructors of other static objects may still log at
    // exit. Each entry is flushed, so nothing is lost.
    static LogFile* instance = new LogFile;
    return *instance;
}

LogFile::LogFile() : mPath(Paths::Join(Paths::StateDir(), "QMTSER.log")) {}

LogFile::~LogFile() {
    if (mFile) std::fclose(mFile);
}

void LogFile::SetPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFile) std::fclose(mFile);
    mFile = nullptr;
    mPath = path;
}

void LogFile::OpenLocked() {
    if (mFile) return;
    size_t slash = mPath.rfind('/');
    if (slash != std::string::npos && slash > 0) Paths::MakeDirs(mPath.substr(0, slash));
    mFile = std::fopen(mPath.c_str(), "a");
}

void LogFile::WriteLog(const std::string& text, const std::string& section) {
    timeval tv {};
    ::gettimeofday(&tv, nullptr);
    tm t {};
    ::localtime_r(&tv.tv_sec, &t);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    std::lock_guard<std::mutex> lock(mMutex);
    OpenLocked();
    if (!mFile) return;
    std::fprintf(mFile, "%s [%s] %s\n", stamp, section.c_str(), text.c_str());
    std::fflush(mFile);
}

void LogFile::WriteStackTrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** names = ::backtrace_symbols(frames, n);
    std::string trace = "Stack trace:";
    for (int i = 1; i < n; ++i) {
        trace += "\n    ";
        trace += names ? names[i] : "?";
    }
    std::free(names);
    WriteLog(trace, "");
}

AutoLog::AutoLog(std::string text, std::string section) : mText(std::move(text)), mSection(std::move(section)) {
    LogFile::Instance().WriteLog(mText + " - begin", mSection);
}

AutoLog::~AutoLog() { LogFile::Instance().WriteLog(mText + " - end", mSection); }
