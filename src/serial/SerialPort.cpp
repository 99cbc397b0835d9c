#include "SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "Application.h"
#include "AssertFailed.h"
#include "BusyState.h"
#include "Config.h"
#include "ExchangeScope.h"
#include "LogFile.h"
#include "Numbers.h"
#include "PostOffice.h"
#include "SerialLine.h"


namespace {

using Clock = std::chrono::steady_clock;

// One read cycle never waits longer than this (plus AdditionalTimeOut), so the
// GUI is served at least this often during a long wait.
constexpr int kCycleCapMs = 200;
constexpr size_t kCycleBytes = 1000;
constexpr int kReschedulesPerEmptyCycle = 6;
// TakeWaitingInput reads on while bytes come, at most for the line time of a
// short status line and a little more: enough to take one that was arriving.
constexpr int kWaitingInputQuietMs = 2;
constexpr size_t kWaitingInputTrailBytes = 8;
const char* const kNotDefined = "Not defined";
const char* const kQuitting = "the server is quitting";

void Log(const std::string& text, const char* section) { LogFile::Instance().WriteLog(text, section); }

std::string ErrorText(int code) { return std::string(std::strerror(code)) + " (" + std::to_string(code) + ")"; }

// A number read from an ini, narrowed to int.
int ToInt(long value) { return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX)); }

int ClampMs(int64_t ms, int lowest) { return static_cast<int>(std::clamp<int64_t>(ms, lowest, INT_MAX / 2)); }

speed_t BaudConstant(int baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return B0;
    }
}

tcflag_t SizeFlag(int byteSize) {
    switch (byteSize) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        case 8: return CS8;
        default: return 0;
    }
}

int SizeOfFlag(tcflag_t flags) {
    switch (flags & CSIZE) {
        case CS5: return 5;
        case CS6: return 6;
        case CS7: return 7;
        default: return 8;
    }
}

std::string GroupName(gid_t gid) {
    std::vector<char> buf(4096);
    group gr {};
    group* result = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &result) == 0 && result) return result->gr_name;
    return std::to_string(gid);
}

bool ProcessInGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(n);
    n = ::getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Opens a device for use by one port: exclusive, no controlling terminal,
// non-blocking. Another holder makes it busy even for root, who passes
// TIOCEXCL: hence the flock beside it. Returns -1 and fills the probe on failure.
int OpenDevice(const std::string& path, SerialPort::PortProbe& probe) {
    probe.Device = path;
    if (path.empty()) {
        probe.State = SerialPort::PortState::Absent;
        probe.Text = "no device file for this port";
        return -1;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == EBUSY) {
            probe.State = SerialPort::PortState::Busy;
            probe.Text = path + " is in use by another program";
        } else if (e == EACCES || e == EPERM) {
            probe.State = SerialPort::PortState::NoRights;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) {
                probe.Group = GroupName(st.st_gid);
                if (!ProcessInGroup(st.st_gid))
                    probe.Text = path + " cannot be opened: the user is not in the group \"" + probe.Group +
                                 "\" that owns the device";
                else
                    probe.Text = path + " cannot be opened: no rights (" + ErrorText(e) + ")";
            } else {
                probe.Text = path + " cannot be opened: no rights (" + ErrorText(e) + ")";
            }
        } else {
            probe.State = SerialPort::PortState::Absent;
            probe.Text = path + " is not available: " + ErrorText(e);
        }
        return -1;
    }
    auto reject = [&](SerialPort::PortState state, const std::string& text) {
        ::close(fd);
        probe.State = state;
        probe.Text = path + text;
        return -1;
    };
    if (!::isatty(fd)) return reject(SerialPort::PortState::Absent, " is not a serial device");
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return reject(SerialPort::PortState::Busy, " is in use by another program");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return reject(SerialPort::PortState::Busy, " is in use by another program");
    // A ttyS node without a UART behind it.
    serial_struct info {};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN)
        return reject(SerialPort::PortState::Absent, " has no serial hardware");
    probe.State = SerialPort::PortState::Present;
    probe.Text = path + " is present";
    return fd;
}

// What an empty read cycle serves of the GUI queue while it waits.
void ServeGui() {
    for (int k = 0; k < kReschedulesPerEmptyCycle; ++k) Application::Reschedule();
}

// While an exchange runs, a client's message wakes a wait on the line, so a
// request that needs no instrument is answered at once, not after the
// exchange. At most one such wake per gap: a client that keeps writing cannot
// take the line's time.
constexpr auto kOfficeWakeGap = std::chrono::microseconds(100);
Clock::time_point gNextOfficeWake;

}  // namespace

SerialPort::SerialPort(int port, int baud, int byteSize, int parity, int stopBits, bool xonXoff, int queueSize)
    : mInputQueueSize(queueSize), mOutputQueueSize(queueSize), mPortIndex(port) {
    amTimeOuts.WriteTotalTimeoutConstant = 1000;
    mLine.BaudRate = baud;
    mLine.ByteSize = byteSize;
    mLine.OddParity = parity != 0;
    mLine.TwoStopBits = stopBits == 2;
    mLine.XonXoff = xonXoff;

    std::string logFile = AppConfig::Instance().ReadKey("Settings", "LogFile", kNotDefined);
    int appAdditional = ToInt(AppConfig::Instance().ReadLeadingInteger("Settings", "AdditionalTimeOut", "0"));
    AppConfig::Instance().WriteKey("Settings", "AdditionalTimeOut", std::to_string(appAdditional));
    AdditionalTimeOut =
        ToInt(UserConfig::Instance().ReadLeadingInteger("Settings", "AdditionalTimeOut", std::to_string(appAdditional)));

    // A path that cannot be opened leaves a stream that silently writes nothing.
    if (logFile != kNotDefined)
        mTrafficLog = std::make_shared<std::ofstream>(logFile, std::ios::binary | std::ios::app);

    if (!Open()) throw std::runtime_error("Could not open port");
}

SerialPort::~SerialPort() { ClosePort(); }

std::string SerialPort::DevicePath(int portIndex) {
    if (portIndex < 0 || portIndex > 98) return "";
    std::string configured =
        UserConfig::Instance().ReadKey("SerialDevices", "COM" + std::to_string(portIndex + 1), "");
    if (!configured.empty()) return configured;
    if (portIndex < 4) return "/dev/ttyS" + std::to_string(portIndex);
    if (portIndex < 36) return "/dev/ttyUSB" + std::to_string(portIndex - 4);
    if (portIndex < 68) return "/dev/ttyACM" + std::to_string(portIndex - 36);
    return "";
}

SerialPort::PortProbe SerialPort::ProbePort(int portIndex) {
    PortProbe probe;
    int fd = OpenDevice(DevicePath(portIndex), probe);
    if (fd >= 0) ::close(fd);
    return probe;
}

bool SerialPort::PortExists(unsigned short n) {
    if (n == 0 || n >= 100) return false;
    return ProbePort(n - 1).State != PortState::Absent;
}

bool SerialPort::Open() {
    amLastTimeOuts = TimeOuts {};
    PortProbe probe;
    int fd = OpenDevice(DevicePath(mPortIndex), probe);
    if (fd < 0) {
        Log("Could not open " + GetPortName() + " " + probe.Text, "Serial");
        return false;
    }
    auto fail = [&](const std::string& why) {
        Log("Could not open " + GetPortName() + " " + probe.Device + ": " + why, "Serial");
        ::close(fd);
        return false;
    };
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0) return fail(ErrorText(errno));
    tcflag_t size = SizeFlag(mLine.ByteSize);
    if (!size) return fail("byte size " + std::to_string(mLine.ByteSize) + " not supported");
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= size | CLOCAL | CREAD;
    if (mLine.OddParity) tio.c_cflag |= PARENB | PARODD;
    if (mLine.TwoStopBits) tio.c_cflag |= CSTOPB;
    // No parity checking of received bytes, no translation of any byte.
    tio.c_iflag &= ~(INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY);
    if (mLine.XonXoff) tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VSTART] = mLine.XonChar;
    tio.c_cc[VSTOP] = mLine.XoffChar;
    // With O_NONBLOCK a read without data fails with EAGAIN, so a 0-byte
    // read can only mean that the line is gone.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    speed_t code = BaudConstant(mLine.BaudRate);
    if (code != B0) {
        ::cfsetispeed(&tio, code);
        ::cfsetospeed(&tio, code);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(ErrorText(errno));
    if (code == B0 && !SerialLine::SetSpeed(fd, mLine.BaudRate))
        return fail("baud rate " + std::to_string(mLine.BaudRate) + " not supported");

    // Keep what the driver took.
    if (::tcgetattr(fd, &tio) == 0) {
        mLine.ByteSize = SizeOfFlag(tio.c_cflag);
        mLine.OddParity = (tio.c_cflag & PARENB) && (tio.c_cflag & PARODD);
        mLine.TwoStopBits = (tio.c_cflag & CSTOPB) != 0;
        mLine.XonXoff = (tio.c_iflag & IXON) != 0;
    }
    int taken = SerialLine::GetSpeed(fd);
    if (taken > 0) mLine.BaudRate = taken;

    // Raise DTR and RTS; a pseudo-terminal has no modem lines (ENOTTY).
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);

    // Others (who are not root) cannot open the device while it is ours.
    ::ioctl(fd, TIOCEXCL);
    mHandle = fd;
    ApplyTimeouts();
    return true;
}

bool SerialPort::ClosePort() {
    if (mHandle >= 0) {
        int dtr = TIOCM_DTR;
        ::ioctl(mHandle, TIOCMBIC, &dtr);
        ::tcflush(mHandle, TCIOFLUSH);
        // The exclusive mark belongs to the terminal, not to this descriptor:
        // it would outlive the close while anyone else keeps the device open.
        ::ioctl(mHandle, TIOCNXCL);
        ::close(mHandle);
        mHandle = -1;
    }
    return true;
}

void SerialPort::Close() { ClosePort(); }

bool SerialPort::Reopen() {
    ClosePort();
    return Open();
}

void SerialPort::ClearInput() {
    ExchangeScope exchange("ClearInput");
    if (exchange.Refused()) return;
    if (mHandle >= 0) ::tcflush(mHandle, TCIFLUSH);
    // Bytes already fetched belong to an earlier exchange just as much as the
    // driver's: keeping them would hand a stale reply to the next command.
    mReceiveQueue.clear();
}

void SerialPort::ClearOutput() {
    ExchangeScope exchange("ClearOutput");
    if (exchange.Refused()) return;
    if (mHandle >= 0) ::tcflush(mHandle, TCOFLUSH);
}

void SerialPort::SetTimeout(int ms) {
    amTimeOuts.ReadTotalTimeoutConstant = static_cast<uint32_t>(ms <= kCycleCapMs ? std::max(1, ms) : kCycleCapMs);
    amTimeOuts.WriteTotalTimeoutConstant = static_cast<uint32_t>(std::max(0, ms));
    ApplyTimeouts();
}

void SerialPort::ApplyTimeouts() {
    if (amTimeOuts == amLastTimeOuts) return;
    if (!(amTimeOuts.ReadIntervalTimeout != 0 || amTimeOuts.ReadTotalTimeoutMultiplier != 0 ||
          amTimeOuts.ReadTotalTimeoutConstant != 0 || amTimeOuts.WriteTotalTimeoutConstant != 0 ||
          amTimeOuts.WriteTotalTimeoutMultiplier != 0))
        AssertFailed("amTimeOuts.ReadIntervalTimeout != 0 || amTimeOuts.ReadTotalTimeoutMultiplier != 0 || "
                     "amTimeOuts.ReadTotalTimeoutConstant != 0 || amTimeOuts.WriteTotalTimeoutConstant != 0 || "
                     "amTimeOuts.WriteTotalTimeoutMultiplier != 0",
                     "Serport", 576);
    // A negative AdditionalTimeOut must not turn a cycle into an endless wait.
    mReadCycleMs = ClampMs(int64_t(amTimeOuts.ReadTotalTimeoutConstant) + AdditionalTimeOut, 1);
    // Write total constant and multiplier 0 mean "no write time-out" (a
    // ReadChar with time-out 0 leaves them so): the write is then bounded by
    // the line time of its bytes alone, never failed at once.
    if (amTimeOuts.WriteTotalTimeoutConstant == 0 && amTimeOuts.WriteTotalTimeoutMultiplier == 0)
        mWriteLimitMs = -1;
    else
        mWriteLimitMs = ClampMs(int64_t(amTimeOuts.WriteTotalTimeoutConstant) + AdditionalTimeOut, 1);
    amLastTimeOuts = amTimeOuts;
}

int SerialPort::GetBaudRate() { return mLine.BaudRate; }

String SerialPort::GetPortName() { return "COM" + std::to_string(mPortIndex + 1) + ":"; }

int SerialPort::GetPortNumber() { return mPortIndex; }

void SerialPort::AddListener(std::shared_ptr<LogInterface> listener) {
    if (listener) mListeners.push_back(std::move(listener));
}

void SerialPort::NotifyText(const std::string& text) {
    for (size_t i = 0; i < mListeners.size(); ++i) mListeners[i]->Log(text);
}

void SerialPort::NotifyData(const std::string& prefix, const std::vector<unsigned char>& data) {
    for (size_t i = 0; i < mListeners.size(); ++i) mListeners[i]->LogBytes(prefix, data);
}

void SerialPort::WriteTraffic(const char* data, size_t length) {
    if (!mTrafficLog) return;
    mTrafficLog->write(data, static_cast<std::streamsize>(length));
    mTrafficLog->flush();
}

// One read cycle: waits up to the read total constant (plus
// AdditionalTimeOut) for input and appends what is there, at most 1000 bytes.
// It returns as soon as anything arrived. After a hang-up poll() reports the
// descriptor at once on every call; the cycle then sleeps out its time, or
// every time-out that counts cycles would collapse to nothing.
//
// The queue never grows past kReceiveLimit: when it is full, the cycle leaves
// further bytes with the driver, whose own buffer and flow control take over.
void SerialPort::FillBuffer(bool serveOffice) {
    BusyState::Scope busy;
    ApplyTimeouts();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mReadCycleMs);
    const size_t room = std::min(kCycleBytes, kReceiveLimit - std::min(kReceiveLimit, mReceiveQueue.size()));
    int error = mHandle < 0 ? EBADF : 0;
    while (!error && room > 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int revents = WaitOnLine(POLLIN, static_cast<int>(left), serveOffice);
        if (revents < 0) {
            error = errno;
            break;
        }
        if (revents == 0) break;
        if (revents & POLLNVAL) {
            error = EBADF;
            break;
        }
        if (revents & POLLIN) {
            unsigned char buffer[kCycleBytes];
            ssize_t n = ::read(mHandle, buffer, room);
            if (n > 0) {
                mReceiveQueue.insert(mReceiveQueue.end(), buffer, buffer + n);
                break;
            }
            if (n == 0) {
                error = EIO;
                break;
            }
            if (errno == EAGAIN || errno == EINTR) continue;
            error = errno;
            break;
        }
        if (revents & (POLLHUP | POLLERR)) {
            error = EIO;
            break;
        }
    }
    if (error) {
        NotifyText(ErrorText(error));
        std::this_thread::sleep_until(deadline);
    }
}

int SerialPort::WaitOnLine(short events, int timeoutMs, bool serveOffice) {
    static std::vector<int> officeFds;
    static std::vector<pollfd> fds;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (bool first = true;; first = false) {
        if (Application::QuitRequested()) return 0;
        const Clock::time_point now = Clock::now();
        Clock::duration wait = std::max(Clock::duration::zero(), deadline - now);
        if (!first && wait == Clock::duration::zero()) return 0;
        fds.clear();
        if (events) {
            if (mHandle < 0) return POLLNVAL;
            fds.push_back({mHandle, events, 0});
        }
        const size_t lineEntries = fds.size();
        // A quit signal wakes the wait (the flag is set before the pipe is
        // written), whichever thread the signal was delivered to.
        if (const int quit = Application::QuitSignalDescriptor(); quit >= 0) fds.push_back({quit, POLLIN, 0});
        if (serveOffice && ExchangeScope::Running()) {
            if (now >= gNextOfficeWake) {
                officeFds.clear();
                PostOffice::AddInputDescriptors(officeFds);
                for (int fd : officeFds) fds.push_back({fd, POLLIN, 0});
            } else {
                wait = std::min(wait, gNextOfficeWake - now);
            }
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec limit {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int r = ::ppoll(fds.data(), fds.size(), &limit, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (lineEntries && fds[0].revents) return fds[0].revents;
        if (r > 0) {
            gNextOfficeWake = Clock::now() + kOfficeWakeGap;
            Application::Reschedule();
        }
    }
}

bool SerialPort::WaitForInput(int timeoutMs) {
    SetTimeout(timeoutMs);
    const int cycles = timeoutMs / kCycleCapMs + 1;
    for (int i = 0; i < cycles && mReceiveQueue.empty() && !Application::QuitRequested(); ++i) {
        FillBuffer();
        if (mReceiveQueue.empty()) ServeGui();
    }
    return mReceiveQueue.empty();
}

// Runs once per received character: keep it free of system calls beyond the
// log's own and of allocations.
bool SerialPort::ReadCharImpl(char& ch, int timeoutMs, bool notify) {
    if (mSuffixFor != timeoutMs) {
        mTimeoutSuffix = "  (Timeout: " + std::to_string(timeoutMs) + ")";
        mSuffixFor = timeoutMs;
    }
    if (WaitForInput(timeoutMs)) {
        ch = 0;
        if (Application::QuitRequested())
            Log("ReadChar given up (Timeout: " + std::to_string(timeoutMs) + "): " + kQuitting, "SerialChar");
        else
            Log("ReadChar Timeout (" + std::to_string(timeoutMs) + ")", "SerialChar");
        return true;
    }
    ch = static_cast<char>(mReceiveQueue.front());
    mReceiveQueue.pop_front();
    mCharLine.assign("ReadChar: ", 10);
    mCharLine += ch;
    mCharLine += mTimeoutSuffix;
    static const std::string section = "SerialChar";
    LogFile::Instance().WriteLog(mCharLine, section);
    if (notify) NotifyText(std::string("<-- ") + ch);
    WriteTraffic(&ch, 1);
    return false;
}

std::string SerialPort::TakeWaitingInput() {
    ExchangeScope exchange("TakeWaitingInput");
    if (exchange.Refused()) return {};
    // Each cycle fetches at most one chunk and waits a millisecond at most
    // when the driver holds nothing, so bytes still on their way (a
    // pseudo-terminal holds them back for a moment) are taken too. A line
    // that keeps streaming is left after a few character times: this runs
    // without serving the GUI queue. The write time-out stays as it was.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kWaitingInputQuietMs + LineTimeMs(kWaitingInputTrailBytes));
    const TimeOuts kept = amTimeOuts;
    amTimeOuts.ReadTotalTimeoutConstant = 1;
    for (size_t before = SIZE_MAX;
         mReceiveQueue.size() != before && mReceiveQueue.size() < kReceiveLimit && Clock::now() < deadline;) {
        before = mReceiveQueue.size();
        FillBuffer(false);
    }
    amTimeOuts = kept;
    ApplyTimeouts();
    std::string text(mReceiveQueue.begin(), mReceiveQueue.end());
    mReceiveQueue.clear();
    if (!text.empty()) {
        WriteTraffic(text.data(), text.size());
        Log("Waiting input: " + text, "Serial");
        NotifyText("<-- " + text);
    }
    return text;
}

bool SerialPort::ReadChar(char& ch, int timeoutMs, int /*reserved*/) {
    ExchangeScope exchange("ReadChar");
    if (exchange.Refused()) {
        ch = 0;
        return true;
    }
    return ReadCharImpl(ch, timeoutMs, true);
}

bool SerialPort::ReadString(String& text, int timeoutMs, char terminator, int /*reserved*/) {
    text.clear();
    ExchangeScope exchange("ReadString");
    if (exchange.Refused()) return true;
    Log("ReadString", "Serial");
    WriteTraffic("-> ", 3);
    bool failed = false;
    for (;;) {
        char ch = 0;
        if (ReadCharImpl(ch, timeoutMs, false)) {
            failed = true;
            break;
        }
        text += ch;
        if (ch == terminator) break;
        // The time-out is per character: a device that streams without ever
        // sending the terminator would otherwise keep this call forever.
        if (text.size() >= kReceiveLimit) {
            failed = true;
            break;
        }
    }
    Log("ReadString: " + text, "Serial");
    NotifyText("<-- " + text);
    return failed;
}

bool SerialPort::WriteString(const char* data, int length) {
    ExchangeScope exchange("WriteString");
    if (exchange.Refused()) return false;
    const size_t count = data && length > 0 ? static_cast<size_t>(length) : 0;
    // The data is shown as text up to its first zero byte, never past length.
    const std::string shown(data ? data : "", count ? ::strnlen(data, count) : 0);
    if (mTrafficLog) {
        const std::string record = "<- " + shown;
        WriteTraffic(record.data(), record.size());
    }
    Log("WriteString: " + shown, "Serial");
    NotifyText("--> " + shown);
    ClearInput();
    // Only what an earlier write left unsent is purged. Every write waits until
    // its bytes have left, so on a real line the queue is empty here; a
    // pseudo-terminal reports none either, and a purge there would drop what
    // the peer has not read yet (an ESC written on its own just before).
    int pending = 0;
    if (mHandle >= 0 && (::ioctl(mHandle, TIOCOUTQ, &pending) != 0 || pending > 0)) ClearOutput();
    return WriteBytes(reinterpret_cast<const unsigned char*>(data), count);
}

bool SerialPort::WriteChar(char ch) {
    ExchangeScope exchange("WriteChar");
    if (exchange.Refused()) return false;
    WriteTraffic(&ch, 1);
    Log(std::string("WriteChar: ") + ch, "Serial");
    NotifyText(std::string("--> ") + ch);
    const unsigned char byte = static_cast<unsigned char>(ch);
    return WriteBytes(&byte, 1);
}

int SerialPort::LineTimeMs(size_t bytes) const {
    const int64_t baud = std::max(1, mLine.BaudRate);
    return ClampMs((static_cast<int64_t>(std::min<size_t>(bytes, INT_MAX)) * 10 * 1000 + baud - 1) / baud, 0);
}

bool SerialPort::ReleaseHeldWrite(size_t done, size_t length, const std::string& why) {
    ::tcflush(mHandle, TCOFLUSH);
    ::tcflow(mHandle, TCOON);
    Log("Write " + why + " (" + std::to_string(done) + " of " + std::to_string(length) +
            " bytes taken): output dropped, line released",
        "Serial");
    return false;
}

// Writes all bytes and waits until the driver has sent them. The write total
// constant (plus AdditionalTimeOut) bounds every wait without progress: a slow
// line finishes, a peer that holds the line for good makes the write fail and
// the line is released. Without a write time-out the whole write is bounded
// by the line time of its bytes (plus one read cycle of slack). While the
// line is held the GUI is served as during a read.
bool SerialPort::WriteBytes(const unsigned char* data, size_t length) {
    BusyState::Scope busy;
    ApplyTimeouts();
    if (mHandle < 0) return false;
    const bool lineTimeOnly = mWriteLimitMs < 0;
    const auto limit = std::chrono::milliseconds(
        lineTimeOnly ? LineTimeMs(length) + kCycleCapMs + std::max(0, AdditionalTimeOut) : mWriteLimitMs);
    const Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + limit;
    Clock::time_point lastProgress = start;
    Clock::time_point lastServed = start;
    auto progressed = [&] {
        lastProgress = Clock::now();
        if (!lineTimeOnly) deadline = lastProgress + limit;
    };
    auto giveUp = [&](size_t done) {
        if (Application::QuitRequested()) return ReleaseHeldWrite(done, length, std::string("given up: ") + kQuitting);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress).count();
        return ReleaseHeldWrite(done, length, "made no progress for " + std::to_string(waited) + " ms");
    };
    auto serveWhenDue = [&] {
        if (Clock::now() - lastServed < std::chrono::milliseconds(kCycleCapMs)) return;
        ServeGui();
        lastServed = Clock::now();
    };
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(mHandle, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            progressed();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || Application::QuitRequested()) return giveUp(done);
        const int revents = WaitOnLine(POLLOUT, static_cast<int>(std::min<int64_t>(left, kCycleCapMs)), true);
        if (revents < 0) return false;
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
        if (revents == 0) {
            // Held (flow control or a full driver queue): serve the GUI as a read would.
            ServeGui();
            lastServed = Clock::now();
        }
    }
    int pending = 0;
    int last = INT_MAX;
    while (::ioctl(mHandle, TIOCOUTQ, &pending) == 0 && pending > 0) {
        if (pending < last) {
            last = pending;
            progressed();
        } else if (Clock::now() >= deadline || Application::QuitRequested()) {
            return giveUp(done);
        }
        // About the time the pending bytes take on the line, 10 bits each.
        const int ms = std::clamp(LineTimeMs(static_cast<size_t>(pending)), 1, 20);
        WaitOnLine(0, ms, true);
        serveWhenDue();
    }
    // A handler served meanwhile may have closed the port.
    return mHandle >= 0;
}

bool SerialPort::ReadData(std::vector<unsigned char>& out, int count, int timeoutMs) {
    ExchangeScope exchange("ReadData");
    if (exchange.Refused()) {
        out.clear();
        return true;
    }
    Log("ReadData (Timeout: " + std::to_string(timeoutMs) + ")", "Serial");
    const size_t want = count > 0 ? static_cast<size_t>(count) : 0;
    out.clear();
    out.reserve(want);
    SetTimeout(timeoutMs);
    auto take = [&] {
        size_t n = std::min(want - out.size(), mReceiveQueue.size());
        std::vector<unsigned char> copied(mReceiveQueue.begin(), mReceiveQueue.begin() + static_cast<long>(n));
        return copied;
    };
    // The time-out bounds the whole read, not a count of cycles: a cycle ends
    // as soon as anything arrives, and a real line hands a block over a few
    // bytes at a time (at 9600 baud about one a millisecond, a USB adapter up
    // to 16 at once), so counting cycles would end the read after so many
    // pieces. Cycle 0 always runs, so a read with time-out 0 still fetches
    // what is there.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs) + std::max(0, AdditionalTimeOut));
    for (int cycle = 0; out.size() < want && (cycle == 0 || Clock::now() < deadline) && !Application::QuitRequested();
         ++cycle) {
        NotifyText("ReadCycle " + std::to_string(cycle));
        const size_t queued = mReceiveQueue.size();
        std::vector<unsigned char> copied = take();
        NotifyData("ReadBuffer: (" + std::to_string(queued) + ") ", copied);
        out.insert(out.end(), copied.begin(), copied.end());
        NotifyText("Total data: (" + std::to_string(out.size()) + ") ");
        mReceiveQueue.erase(mReceiveQueue.begin(), mReceiveQueue.begin() + static_cast<long>(copied.size()));
        if (out.size() < want) {
            FillBuffer();
            if (mReceiveQueue.empty() && Clock::now() < deadline) {
                ServeGui();
                FillBuffer();
            }
        }
    }
    // What the last cycle fetched arrived within the time-out: it is part of
    // the answer, not something for the next read.
    if (out.size() < want && !mReceiveQueue.empty()) {
        std::vector<unsigned char> copied = take();
        out.insert(out.end(), copied.begin(), copied.end());
        mReceiveQueue.erase(mReceiveQueue.begin(), mReceiveQueue.begin() + static_cast<long>(copied.size()));
    }
    NotifyData("<-- (" + std::to_string(out.size()) + ") ", out);
    return out.empty();
}
