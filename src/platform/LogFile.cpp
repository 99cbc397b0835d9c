#include "LogFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "Paths.h"

namespace {

// Entries are written at once when this much is buffered.
constexpr size_t kBufferLimit = 256 * 1024;
// Room kept for the buffer from the start: it never moves while buffering,
// so that a fatal signal finds it where it was last published.
constexpr size_t kBufferCapacity = 2 * kBufferLimit;

// What a fatal signal writes out: the log's descriptor and its buffered
// entries, published after every change (the handler may take no lock).
std::atomic<int> gCrashFd {-1};
std::atomic<const char*> gCrashData {nullptr};
std::atomic<size_t> gCrashSize {0};
// Set by the handler: what is buffered has gone out, and the process is
// ending (a sanitizer's report may still take a while): write nothing more.
std::atomic<bool> gCrashed {false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction gPreviousAction[std::size(kFatalSignals)];

std::terminate_handler gPreviousTerminate = nullptr;

[[noreturn]] void FlushAndTerminate() {
    LogFile::Instance().FlushUnlessBusy();
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
}

// Uses write(2) only: also called from the fatal-signal handler.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to report it: the entries are lost
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Two decimal digits.
char* Put2(char* p, int v) {
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// Writes the buffered entries with write(2) alone (no lock, no allocation),
// then hands the signal on to what was there before: the default action,
// which ends the process, or a handler installed earlier (a sanitizer's).
void OnFatalSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    gCrashed.store(true, std::memory_order_release);
    const int fd = gCrashFd.load(std::memory_order_acquire);
    const char* data = gCrashData.load(std::memory_order_acquire);
    const size_t size = gCrashSize.exchange(0, std::memory_order_acq_rel);  // once, if several threads fault
    if (fd >= 0 && data && size > 0) WriteAll(fd, data, size);
    errno = savedErrno;
    size_t i = 0;
    while (i < std::size(kFatalSignals) && kFatalSignals[i] != sig) ++i;
    if (i == std::size(kFatalSignals)) return;
    const struct sigaction& previous = gPreviousAction[i];
    ::sigaction(sig, &previous, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    ::signal(sig, SIG_DFL);
    // Blocked while this handler runs: delivered, with the default action,
    // as it returns (before a faulting instruction would run again).
    ::raise(sig);
}

void InstallFatalSignalHandlers() {
    // A stack of its own, so that a stack overflow still gets its entries out.
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        static char altStack[64 * 1024];
        stack_t mine {};
        mine.ss_sp = altStack;
        mine.ss_size = sizeof altStack;
        ::sigaltstack(&mine, nullptr);
    }
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = &OnFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(kFatalSignals[i], &action, &gPreviousAction[i]);
    }
}

}  // namespace

LogFile& LogFile::Instance() {
    // Never destroyed: destructors of other static objects may still log at
    // exit. What is buffered then is written by the exit handler that
    // SetBuffered installs.
    static LogFile* instance = new LogFile;
    return *instance;
}

LogFile::LogFile() : mPath(Paths::Join(Paths::StateDir(), "QMTSER.log")) { mBuffer.reserve(kBufferCapacity); }

LogFile::~LogFile() {
    StopFlusher();
    std::lock_guard<std::mutex> lock(mMutex);
    FlushLocked();
    CloseLocked();
}

void LogFile::SetPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    FlushLocked();
    CloseLocked();
    mPath = path;
    if (mBuffered) OpenLocked();  // ready for a fatal signal
}

void LogFile::SetRotation(size_t maxBytes, int oldFilesKept) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRotateBytes = maxBytes;
    mOldFilesKept = oldFilesKept < 0 ? 0 : oldFilesKept;
}

void LogFile::OpenLocked() {
    if (mFd >= 0) return;
    size_t slash = mPath.rfind('/');
    if (slash != std::string::npos && slash > 0) Paths::MakeDirs(mPath.substr(0, slash));
    mFd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st {};
    mFileSize = mFd >= 0 && ::fstat(mFd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    gCrashFd.store(mFd, std::memory_order_release);
}

void LogFile::CloseLocked() {
    gCrashFd.store(-1, std::memory_order_release);
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
    mFileSize = 0;
}

void LogFile::RotateLocked() {
    CloseLocked();
    if (mOldFilesKept == 0) {
        ::unlink(mPath.c_str());
    } else {
        for (int i = mOldFilesKept - 1; i >= 1; --i)
            ::rename((mPath + "." + std::to_string(i)).c_str(), (mPath + "." + std::to_string(i + 1)).c_str());
        ::rename(mPath.c_str(), (mPath + ".1").c_str());
    }
    OpenLocked();
}

void LogFile::WriteOutLocked(std::string_view text) {
    if (gCrashed.load(std::memory_order_acquire)) return;
    OpenLocked();
    // A file that would grow past the limit is rotated first; entries are
    // never split between two files.
    if (mFd >= 0 && mFileSize > 0 && mFileSize + text.size() > mRotateBytes) RotateLocked();
    if (mFd >= 0) {
        WriteAll(mFd, text.data(), text.size());
        mFileSize += text.size();
    }
}

void LogFile::PublishLocked() {
    gCrashData.store(mBuffer.data(), std::memory_order_release);
    gCrashSize.store(mBuffer.size(), std::memory_order_release);
}

void LogFile::FlushLocked() {
    if (mBuffer.empty()) return;
    WriteOutLocked(mBuffer);
    mBuffer.clear();
    PublishLocked();
}

void LogFile::Flush() {
    std::lock_guard<std::mutex> lock(mMutex);
    FlushLocked();
}

void LogFile::FlushUnlessBusy() {
    std::unique_lock<std::mutex> lock(mMutex, std::try_to_lock);
    if (lock.owns_lock()) FlushLocked();
}

namespace {

// True when one of the 8 bytes is below 0x20, is DEL (0x7f) or is 0x80 or
// above.
bool MayNeedEscape(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const uint64_t below = (x - 0x20 * kOnes) & ~x & kHigh;
    const uint64_t del = x ^ (0x7f * kOnes);
    return (below | ((del - kOnes) & ~del & kHigh) | (x & kHigh)) != 0;
}

// Length of the well-formed UTF-8 character at text[i] (a byte of 0x80 or
// above), or 0 when none starts there.
size_t Utf8Length(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;       // no overlong forms
        if (lead == 0xed) high = 0x9f;      // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;      // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xbf) return 0;
    return length;
}

}  // namespace

void LogFile::AppendEscaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    // Most texts hold nothing to escape: skip them 8 bytes at a time.
    size_t clean = 0;
    while (clean + 8 <= text.size() && !MayNeedEscape(text.data() + clean)) clean += 8;
    size_t start = 0;
    for (size_t i = clean; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7f) || c == '\t') continue;
        // UTF-8 text stays readable; any other byte would make the log no
        // valid UTF-8 (an instrument's binary bytes, Latin-1 text).
        if (const size_t length = c >= 0x80 ? Utf8Length(text, i) : 0; length > 0) {
            i += length - 1;
            continue;
        }
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: {
            const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            out.append(esc, 4);
        }
        }
    }
    out.append(text.data() + start, text.size() - start);
}

void LogFile::FormatEntryLocked(std::string& out, std::string_view text, std::string_view section) {
    timeval tv {};
    ::gettimeofday(&tv, nullptr);
    if (tv.tv_sec != mStampSecond) {
        tm t {};
        ::localtime_r(&tv.tv_sec, &t);
        std::snprintf(mStamp, sizeof mStamp, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        mStampSecond = tv.tv_sec;
    }
    char millis[8] = {'.'};
    const int ms = static_cast<int>(tv.tv_usec / 1000);
    millis[1] = static_cast<char>('0' + ms / 100);
    char* end = Put2(millis + 2, ms);
    *end++ = ' ';
    *end++ = '[';
    out += mStamp;
    out.append(millis, static_cast<size_t>(end - millis));
    AppendEscaped(out, section);
    out += "] ";
    AppendEscaped(out, text);
    out += '\n';
}

void LogFile::WriteLog(std::string_view text, std::string_view section) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntry.clear();
    FormatEntryLocked(mEntry, text, section);
    // The buffer never grows past the room it has (it would move): what does
    // not fit is written first, and an entry larger than the room goes out
    // by itself.
    if (mBuffer.size() + mEntry.size() > mBuffer.capacity()) FlushLocked();
    if (mEntry.size() > mBuffer.capacity()) {
        WriteOutLocked(mEntry);
        return;
    }
    const bool wasEmpty = mBuffer.empty();
    if (wasEmpty) mOldest = std::chrono::steady_clock::now();
    mBuffer += mEntry;
    PublishLocked();
    if (mEntry.capacity() > kBufferLimit) mEntry = std::string();
    if (!mBuffered || mBuffer.size() >= kBufferLimit)
        FlushLocked();
    else if (wasEmpty)
        mPending.notify_one();
}

void LogFile::SetBuffered(bool on) {
    if (on) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mBuffered) return;
        mBuffered = true;
        mStopFlusher = false;
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            std::atexit([] { LogFile::Instance().SetBuffered(false); });
            gPreviousTerminate = std::set_terminate(&FlushAndTerminate);
            InstallFatalSignalHandlers();
        }
        OpenLocked();  // a fatal signal may take no time to open it
        mFlusher = std::thread([this] { FlushLoop(); });
        return;
    }
    StopFlusher();
    std::lock_guard<std::mutex> lock(mMutex);
    mBuffered = false;
    FlushLocked();
}

void LogFile::StopFlusher() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopFlusher = true;
    }
    mPending.notify_all();
    if (mFlusher.joinable() && mFlusher.get_id() != std::this_thread::get_id()) mFlusher.join();
}

// Writes what the event loop left buffered, at the latest kFlushInterval
// after the oldest entry came.
void LogFile::FlushLoop() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopFlusher) {
        if (mBuffer.empty()) {
            mPending.wait(lock);
            continue;
        }
        const auto due = mOldest + kFlushInterval;
        if (std::chrono::steady_clock::now() >= due)
            FlushLocked();
        else
            mPending.wait_until(lock, due);
    }
}

void LogFile::WriteStackTrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** names = ::backtrace_symbols(frames, n);
    WriteLog("Stack trace:", "");
    for (int i = 1; i < n; ++i) WriteLog(std::string("    ") + (names ? names[i] : "?"), "");
    std::free(names);
}

AutoLog::AutoLog(std::string text, std::string section) : mText(std::move(text)), mSection(std::move(section)) {
    LogFile::Instance().WriteLog(mText + " - begin", mSection);
}

AutoLog::~AutoLog() { LogFile::Instance().WriteLog(mText + " - end", mSection); }
