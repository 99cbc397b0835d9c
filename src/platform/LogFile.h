#pragma once
// The process log: one line per entry, "YYYY-MM-DD hh:mm:ss.mmm [section] text".
//
// Control characters in the text and the section (CR, LF and the rest below
// 0x20 but TAB, and DEL) are written as \r, \n and \xHH, so an entry is
// always exactly one line whatever it carries (instrument bytes, client
// names). TAB and backslashes are written as they are.
//
// Buffered writing (the server switches it on when its event loop starts):
// entries are collected in memory and written when the event loop goes idle,
// at the latest 100 ms after the oldest one, at exit and before an assertion
// report or fatal error ends the process. A fatal signal (SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE, SIGILL) writes the buffer out too, with write(2) alone on
// the descriptor opened beforehand, and then takes its default course.
// Without buffering each entry is written at once.
//
// Rotation: before the file would grow past the rotation size it is renamed
// to "<name>.1" (an older "<name>.1" becomes "<name>.2", and so on up to the
// number of old files kept) and a new file is begun.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class LogFile {
public:
    static constexpr size_t kRotateBytes = size_t{10} << 20;
    static constexpr int kOldFilesKept = 2;
    static constexpr std::chrono::milliseconds kFlushInterval {100};

    static LogFile& Instance();

    void WriteLog(std::string_view text, std::string_view section);
    // One entry per stack frame, section "".
    void WriteStackTrace();

    // The log lies in the state folder as QMTSER.log unless set otherwise.
    void SetPath(const std::string& path);
    const std::string& GetPath() const { return mPath; }

    void SetBuffered(bool on);
    bool IsBuffered() const { return mBuffered; }
    // Writes what is buffered.
    void Flush();
    // The same when the log is not being written right now (for the end of
    // a process that failed, perhaps inside the log).
    void FlushUnlessBusy();

    // For tests: another rotation size and number of old files.
    void SetRotation(size_t maxBytes, int oldFilesKept);

    // Appends text with its control characters and the bytes that are no
    // part of a UTF-8 character escaped.
    static void AppendEscaped(std::string& out, std::string_view text);

private:
    LogFile();
    ~LogFile();
    void FormatEntryLocked(std::string& out, std::string_view text, std::string_view section);
    void WriteOutLocked(std::string_view text);
    // Tells the fatal-signal handler where the buffered entries are.
    void PublishLocked();
    void FlushLocked();
    void OpenLocked();
    void CloseLocked();
    void RotateLocked();
    void FlushLoop();
    void StopFlusher();

    std::mutex mMutex;
    std::condition_variable mPending;
    std::string mPath;
    int mFd = -1;
    size_t mFileSize = 0;
    size_t mRotateBytes = kRotateBytes;
    int mOldFilesKept = kOldFilesKept;
    std::string mBuffer;  // entries not yet written; its room is reserved once
    std::string mEntry;   // the entry being formatted
    std::chrono::steady_clock::time_point mOldest;  // when the first of them came
    bool mBuffered = false;
    bool mStopFlusher = false;
    std::thread mFlusher;
    // The date and time up to the second, formatted once per second.
    time_t mStampSecond = -1;
    char mStamp[80] = {};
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
