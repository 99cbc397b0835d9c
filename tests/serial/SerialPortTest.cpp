// The serial port against a simulator on a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QEvent>
#include <QObject>
#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <grp.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Application.h"
#include "ExchangeScope.h"
#include "SerialPort.h"
#include "SerialTestSupport.h"
#include "Simulator.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Drives the serial port through a pseudo-terminal whose far end a simulator answers, and compares
// return values, bytes on the line, listener lines and log files. A typical test scripts a reply,
// opens the port, writes a command and reads the answer. Device paths come from configuration
// entries, so these are written before the port opens. The read calls return false on success and
// true on time-out or failure, while the write calls return true on success.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts the GUI queue passes: it posts itself again on every pass.
class PassCounter : public QObject {
public:
    // The first event starts the chain, and each handled one posts the next. The QObject
    // destructor removes the event still pending at the end, so it never reaches a dead counter.
    PassCounter() { Post(); }
    bool event(QEvent* e) override {
        // Other event types must still reach the base class, or normal QObject handling would be
        // lost.
        if (e->type() != QEvent::User) return QObject::event(e);
        ++passes;
        Post();
        return true;
    }
    void Post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    int passes = 0;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port index 0 goes by the name COM1, so this entry sends the ports made by Open() to this
        // test's simulator.
        UserConfig::Instance().WriteKey("SerialDevices", "COM1", sim.SlavePath());
        sim.Start();
    }

    std::unique_ptr<SerialPort> Open(int baud = 9600, bool xonXoff = false) {
        auto port = std::make_unique<SerialPort>(0, baud, 8, 0, 1, xonXoff, 2048);
        // The listener joins after construction, so its lines hold just what later calls report.
        port->AddListener(listener);
        return port;
    }

    TempSetup temp;  // before the simulator: the ini must exist when the port opens
    sim::Simulator sim;
    // One recorder serves the ports a test opens through Open(). Tests clear its lines to look at
    // a single call.
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

TEST_F(SerialPortTest, OpensAtEveryRateTheSimulatorSees) {
    // Each port is closed at the end of its round. The next open depends on that, because a device
    // still held is refused.
    for (int rate : {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200}) {
        SCOPED_TRACE(rate);
        auto port = Open(rate);
        EXPECT_EQ(sim.GetLineSettings().baud, rate);
        EXPECT_EQ(port->GetBaudRate(), rate);
    }
}

TEST_F(SerialPortTest, SetsTheLineAsAsked) {
    struct Case {
        int byteSize, parity, stopBits;
        bool xonXoff;
    };
    // Of the stop bit values, just 2 gives two stop bits; 0 and 1 both give one.
    for (const Case& c : {Case {8, 0, 1, false}, Case {7, 1, 2, true}, Case {8, 5, 0, true}}) {
        // Packs the case into one number for the failure message: 7 data bits, parity 1 and 2 stop
        // bits show as 712.
        SCOPED_TRACE(c.byteSize * 100 + c.parity * 10 + c.stopBits);
        SerialPort port(0, 9600, c.byteSize, c.parity, c.stopBits, c.xonXoff, 2048);
        const sim::LineSettings line = sim.GetLineSettings();
        EXPECT_EQ(line.twoStopBits, c.stopBits == 2);
        EXPECT_EQ(line.xonXoff, c.xonXoff);
        // Both flow characters are 0xCD, with flow control on or off. The usual 0x11 and 0x13
        // therefore carry no meaning for the line and can arrive as data.
        EXPECT_EQ(line.xonChar, 0xCD);
        EXPECT_EQ(line.xoffChar, 0xCD);
        EXPECT_TRUE(line.raw);
        // A pseudo-terminal keeps 8 data bits without parity whatever it is
        // told; the port reports what the driver took.
        const SerialPort::LineSettings& taken = port.GetLineSettings();
        EXPECT_EQ(taken.ByteSize, line.byteSize);
        EXPECT_EQ(taken.OddParity, line.oddParity);
        EXPECT_EQ(taken.TwoStopBits, c.stopBits == 2);
        EXPECT_EQ(taken.XonXoff, c.xonXoff);
    }
    // A data size of 9 is refused by the constructor itself, so no half-opened port object
    // results.
    EXPECT_THROW(SerialPort(0, 9600, 9, 0, 1, false, 2048), std::runtime_error);
}

TEST(SerialDevicePath, DefaultsAndIniEntries) {
    TempSetup temp;
    UserConfig::Instance().WriteKey("SerialDevices", "COM12", "/dev/custom12");
    UserConfig::Instance().WriteKey("SerialDevices", "COM99", "/dev/custom99");
    UserConfig::Instance().WriteKey("SerialDevices", "COM100", "/dev/custom100");
    // The index counts from 0 and the COM name from 1. Indexes 0 to 3 give ttyS, 4 to 35 ttyUSB0
    // to 31, and 36 to 67 ttyACM0 to 31; above that a path needs an ini entry. Index 11 shows the
    // entry for COM12 winning over a default. Index 99 gives nothing although COM100 has an entry,
    // so COM99 is the last usable name.
    const std::pair<int, const char*> cases[] = {
        {0, "/dev/ttyS0"},     {3, "/dev/ttyS3"},     {4, "/dev/ttyUSB0"}, {35, "/dev/ttyUSB31"},
        {36, "/dev/ttyACM0"},  {67, "/dev/ttyACM31"}, {68, ""},            {11, "/dev/custom12"},
        {98, "/dev/custom99"}, {99, ""},              {-1, ""},
    };
    for (auto [index, path] : cases) EXPECT_EQ(SerialPort::DevicePath(index), path) << index;
}

TEST_F(SerialPortTest, TwoDigitPortOpensUnderItsFullName) {
    UserConfig::Instance().WriteKey("SerialDevices", "COM12", sim.SlavePath());
    SerialPort port(11, 9600, 8, 0, 1, false, 2048);
    // The full name carries a colon, the port number stays the 0-based index 11, and PortExists
    // takes the 1-based 12. The port counts as existing even while this test holds it open.
    EXPECT_EQ(port.GetPortName(), "COM12:");
    EXPECT_EQ(port.GetPortNumber(), 11);
    EXPECT_TRUE(SerialPort::PortExists(12));
}

TEST_F(SerialPortTest, ReadStringTakesTheLineWithItsTerminator) {
    sim.Respond(";D024\r\n", sim::Say(":26ABC\r\n"));
    auto port = Open();
    ASSERT_TRUE(port->WriteString(";D024\r\n", 7));
    String text;
    // False means the terminator came. It is kept as the last character of the text.
    EXPECT_FALSE(port->ReadString(text, 2000, '\r', 0));
    EXPECT_EQ(text, ":26ABC\r");
    EXPECT_EQ(sim.Received(), ";D024\r\n");

    // The LF after the terminator stays queued for the next read.
    char ch = 'x';
    EXPECT_FALSE(port->ReadChar(ch, 100, 0));
    EXPECT_EQ(ch, '\n');

    // Listeners get one line per call: the seven characters that ReadString fetched one by one
    // appear as a single line.
    EXPECT_EQ(listener->lines, (std::vector<std::string> {"--> ;D024\r\n", "<-- :26ABC\r", "<-- \n"}));
    EXPECT_EQ(temp.LogTexts("Serial"),
              (std::vector<std::string> {"WriteString: ;D024\\r\\n", "ReadString", "ReadString: :26ABC\\r"}));
    const auto chars = temp.LogTexts("SerialChar");
    // Seven characters up to the CR plus the LF read separately make eight entries. The first
    // seven carry the 2000 ms of ReadString, the last the 100 ms of ReadChar.
    ASSERT_EQ(chars.size(), 8u);
    EXPECT_EQ(chars.front(), "ReadChar: :  (Timeout: 2000)");
    // Control characters are escaped: an instrument's CR or LF never splits
    // a log line.
    EXPECT_EQ(chars[6], "ReadChar: \\r  (Timeout: 2000)");
    EXPECT_EQ(chars[7], "ReadChar: \\n  (Timeout: 100)");
}

// The QMT wake-up preamble and other bytes of 0x80 and above go to the log
// escaped: the log stays valid UTF-8.
TEST_F(SerialPortTest, HighBytesOfTheTrafficKeepTheLogUtf8) {
    const std::string frame = "\xff\xff\xff;D024\r\n";
    sim.Respond(frame, sim::Say(":26\xe9\xff\x80\r\n"));
    auto port = Open();
    ASSERT_TRUE(port->WriteString(frame.data(), static_cast<int>(frame.size())));
    String text;
    EXPECT_FALSE(port->ReadString(text, 2000, '\r', 0));
    EXPECT_EQ(text, ":26\xe9\xff\x80\r");
    EXPECT_EQ(temp.LogTexts("Serial"), (std::vector<std::string>{"WriteString: \\xff\\xff\\xff;D024\\r\\n",
                                                                 "ReadString", "ReadString: :26\\xe9\\xff\\x80\\r"}));
    const std::vector<std::string> chars = temp.LogTexts("SerialChar");
    ASSERT_GE(chars.size(), 4u);
    // Entries 0 to 2 are the colon, the 2 and the 6, so the first high byte is entry 3.
    EXPECT_EQ(chars[3], "ReadChar: \\xe9  (Timeout: 2000)");
    const std::string log = TempSetup::ReadFile(temp.dir + "/QMTSER.log");
    // The decoder remembers whether it met an invalid sequence. A raw 0xE9 followed by 0xFF would
    // set that error.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(QByteArrayView(log.data(), static_cast<qsizetype>(log.size())));
    EXPECT_FALSE(decoder.hasError());
    // An empty log would decode without error too, so the text must also be there.
    EXPECT_FALSE(decoded.isEmpty());
}

TEST_F(SerialPortTest, ReadStringTimesOutPerCharacterAndKeepsWhatCame) {
    sim.Respond("?", sim::Split("AB", 2, 60));  // a gap well within the time-out
    auto port = Open();
    ASSERT_TRUE(port->WriteString("?", 1));
    String text;
    // True reports the time-out: two characters came, and the 300 ms then ran out waiting for a
    // third. The text read so far is still handed back, to the caller and to the listeners.
    EXPECT_TRUE(port->ReadString(text, 300, '\r', 0));
    EXPECT_EQ(text, "AB");
    EXPECT_EQ(listener->lines.back(), "<-- AB");
    const auto chars = temp.LogTexts("SerialChar");
    ASSERT_FALSE(chars.empty());
    EXPECT_EQ(chars.back(), "ReadChar Timeout (300)");
    EXPECT_EQ(temp.LogTexts("Serial").back(), "ReadString: AB");
}

TEST_F(SerialPortTest, ReplySplitOverSeveralWritesArrivesWhole) {
    // The pieces come 120 ms apart, well under the 500 ms allowed for each character, so the gaps
    // don't end the read.
    sim.Respond(";07\r\n", sim::Split(":1F0000\r\n", 4, 120));
    auto port = Open();
    ASSERT_TRUE(port->WriteString(";07\r\n", 5));
    String text;
    EXPECT_FALSE(port->ReadString(text, 500, '\r', 0));
    EXPECT_EQ(text, ":1F0000\r");
}

TEST_F(SerialPortTest, ReadCharCountsItsCyclesAndServesTheGuiBetweenThem) {
    Application::EnsureInstance();
    auto port = Open();
    struct Case {
        int timeoutMs, cycles, cycleMs;
    };
    // The cycle count is the time-out divided by 200, rounded down, plus one. So 1000 ms gives 6
    // cycles and at least 1200 ms of waiting, and 399 ms gives 2. A cycle lasts 200 ms, or the
    // time-out itself when that is shorter, but at least 1 ms, as the 0 ms case shows.
    for (const Case& c : {Case {1000, 6, 200}, Case {399, 2, 200}, Case {150, 1, 150}, Case {0, 1, 1}}) {
        SCOPED_TRACE(c.timeoutMs);
        PassCounter counter;
        const auto start = Clock::now();
        char ch = 'x';
        EXPECT_TRUE(port->ReadChar(ch, c.timeoutMs, 0));
        const long long elapsed = MsSince(start);
        // A read that times out overwrites the caller's character with 0, so the old value cannot
        // pass for input.
        EXPECT_EQ(ch, 0);
        // The event queue is served six times in each cycle, so the 1000 ms case counts 36 passes.
        EXPECT_EQ(counter.passes, 6 * c.cycles);
        EXPECT_GE(elapsed, c.cycles * c.cycleMs);
        EXPECT_EQ(temp.LogTexts("SerialChar").back(), "ReadChar Timeout (" + std::to_string(c.timeoutMs) + ")");
    }
    EXPECT_TRUE(listener->lines.empty());
}

TEST_F(SerialPortTest, TrafficLogHoldsTheExchangeByteForByte) {
    const std::string traffic = temp.dir + "/traffic.log";
    // Set before Open(), so that the port finds the traffic file's name in the configuration.
    AppConfig::Instance().WriteKey("Settings", "LogFile", traffic);
    sim.Respond(";D024\r\n", sim::Say(":26X\r\n"));
    auto port = Open();
    const std::string preamble(10, '\xFF');
    const std::string frame = preamble + ";D024\r\n";
    ASSERT_TRUE(port->WriteString(frame.data(), static_cast<int>(frame.size())));
    String text;
    ASSERT_FALSE(port->ReadString(text, 1000, '\r', 0));
    ASSERT_TRUE(port->WriteChar('Q'));
    // A write purges what the simulator has not taken yet: let it take each.
    ASSERT_TRUE(sim.WaitReceived(frame.size() + 1, 2000));
    char ch;
    // This fetches the LF left over from the reply. The WriteChar in between did not discard it,
    // whereas WriteString drops unread input.
    ASSERT_FALSE(port->ReadChar(ch, 100, 0));
    // Written text is shown up to a zero byte and never past its length.
    const char data[] = {'A', 'B', 'C', 'D'};
    // The array has no terminating zero, and the length 3 leaves out the D, so an overrun would
    // show in the log and in the listener line.
    ASSERT_TRUE(port->WriteString(data, 3));
    ASSERT_TRUE(sim.WaitReceived(frame.size() + 4, 2000));
    const char withZero[] = {'E', '\0', 'F'};
    ASSERT_TRUE(port->WriteString(withZero, 3));
    // The frame has 17 bytes, then come Q, ABC and the three bytes around the zero: 24 in all. The
    // zero and the F do go out on the line, even though the logs stop at E.
    ASSERT_TRUE(sim.WaitReceived(frame.size() + 7, 2000));

    // Strings get an arrow, "<- " for written and "-> " for read, which is the reverse of the
    // listeners' arrows. Single characters go in bare, so the Q and the LF follow the reply
    // directly.
    EXPECT_EQ(TempSetup::ReadFile(traffic), "<- " + frame + "-> :26X\rQ\n<- ABC<- E");
    EXPECT_EQ(sim.Received(), frame + "Q" + "ABC" + std::string("E\0F", 3));
    EXPECT_EQ(listener->lines[4], "--> ABC");
    EXPECT_EQ(listener->lines[5], "--> E");
    EXPECT_EQ(temp.LogTexts("Serial").back(), "WriteString: E");
}

TEST_F(SerialPortTest, TrafficLogThatCannotBeOpenedIsSilent) {
    AppConfig::Instance().WriteKey("Settings", "LogFile", temp.dir + "/no/such/folder/traffic.log");
    auto port = Open();
    // The folder in the path does not exist, yet neither opening the port nor writing may fail
    // because of it.
    EXPECT_TRUE(port->WriteString("x", 1));
}

TEST_F(SerialPortTest, WriteDiscardsStaleInputQueuedAndPending) {
    sim.Respond(";X\r", sim::Say("OK\r"));
    auto port = Open();
    sim.Send("stale");
    ASSERT_TRUE(sim.WaitSent(1000));
    char ch;
    ASSERT_FALSE(port->ReadChar(ch, 500, 0));  // fetches the whole "stale" into the queue
    sim.Send("junk");                          // and more waits in the driver
    ASSERT_TRUE(sim.WaitSent(1000));
    // Gives the bytes time to reach the driver, so that the write meets input in both places:
    // "tale" in the port's queue and "junk" below it.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(port->WriteString(";X\r", 3));
    String text;
    EXPECT_FALSE(port->ReadString(text, 1000, '\r', 0));
    // Had either place kept its bytes, they would stand in front of the reply.
    EXPECT_EQ(text, "OK\r");
}

TEST_F(SerialPortTest, ReadDataReportsEachCycleToTheListeners) {
    sim.Respond("B", sim::Split(std::string("\x0A\xFF\x01", 3), 2, 60));
    auto port = Open();
    ASSERT_TRUE(port->WriteString("B", 1));
    std::vector<unsigned char> out;
    // Drops the line that the write produced, so that index 0 is the first line of the read.
    listener->lines.clear();
    EXPECT_FALSE(port->ReadData(out, 3, 1000));
    EXPECT_EQ(out, (std::vector<unsigned char> {0x0A, 0xFF, 0x01}));
    // The number of cycles depends on when the two pieces arrive, so just the first three lines
    // and the last are fixed.
    ASSERT_GE(listener->lines.size(), 4u);
    EXPECT_EQ(listener->lines[0], "ReadCycle 0");
    EXPECT_EQ(listener->lines[1], "ReadBuffer: (0) ");
    EXPECT_EQ(listener->lines[2], "Total data: (0) ");
    // The prefix has 8 characters and the data 3, hence the length 11.
    EXPECT_EQ(listener->lines.back(), std::string("<-- (3) \x0A\xFF\x01", 11));
    EXPECT_EQ(temp.LogTexts("Serial").back(), "ReadData (Timeout: 1000)");

    // Nothing at all: the read waits out its 200 ms, then true with nothing.
    listener->lines.clear();
    const auto start = Clock::now();
    EXPECT_TRUE(port->ReadData(out, 5, 200));
    EXPECT_GE(MsSince(start), 200);
    // The vector still held three bytes from the read before; a read that brings nothing must
    // empty it.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(listener->lines, (std::vector<std::string> {"ReadCycle 0", "ReadBuffer: (0) ", "Total data: (0) ",
                                                          "<-- (0) "}));
}

// A block as a real line hands it over, a byte or a few at a time at the
// line's pace: the time-out bounds the read, however many pieces it takes.
TEST_F(SerialPortTest, ReadDataTakesABlockTrickledAtTheLinesPace) {
    std::string block(802, '\0');
    // The values step by 7 and wrap at 256: 1, 8, 15 and so on, with 253 followed by 4. Neighbours
    // always differ, so a lost, doubled or shifted byte breaks the comparison.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 1);
    sim.Respond("B", sim::Say(block));
    auto port = Open(9600);
    struct Pace {
        const char* what;
        size_t bytes;  // 0: the line's own rate
        int delayMs;
    };
    // At 10 bits a byte, 802 bytes take about 835 ms at 9600 baud, and the other two paces need
    // about 800 ms. All three fit the 5100 ms limit, although the block comes in many pieces.
    for (const Pace& pace : {Pace {"9600 baud", 0, 0}, Pace {"1 byte a ms", 1, 1}, Pace {"16 bytes every 16 ms", 16, 16}}) {
        SCOPED_TRACE(pace.what);
        sim.SetPaced(pace.bytes == 0);
        sim.SetSplitReplies(pace.bytes, pace.delayMs);
        ASSERT_TRUE(port->WriteString("B", 1));
        std::vector<unsigned char> out;
        EXPECT_FALSE(port->ReadData(out, static_cast<int>(block.size()), 5100));
        EXPECT_EQ(std::string(out.begin(), out.end()), block);
        // The simulator must be done with this reply before the next round changes its pace.
        ASSERT_TRUE(sim.WaitSent(5000));
    }
}

TEST_F(SerialPortTest, ReadDataKeepsWhatTheLastCycleBrought) {
    auto port = Open();
    sim.Send("xyz");
    ASSERT_TRUE(sim.WaitSent(1000));
    std::this_thread::sleep_for(20ms);
    // A 0 ms read has one cycle; what it fetches belongs to the answer.
    std::vector<unsigned char> out;
    // All three bytes were waiting before the call, so even the shortest read must return them and
    // report success.
    EXPECT_FALSE(port->ReadData(out, 3, 0));
    EXPECT_EQ(std::string(out.begin(), out.end()), "xyz");
}

TEST(SerialAdditionalTimeOut, UserValueWinsAndApplicationValueIsWrittenBack) {
    struct Case {
        const char* app;  // nullptr: key absent
        const char* user;
        int expected;
        const char* appAfter;
    };
    // The user value wins over the application value. The application key is written back as a
    // plain number in each case: an absent key becomes 0, and "7x" is read as 7 and stored as "7".
    // The user value is never copied there, as the last case shows.
    const Case cases[] = {
        {nullptr, nullptr, 0, "0"}, {"150", nullptr, 150, "150"}, {"150", "40", 40, "150"},
        {"7x", nullptr, 7, "7"},    {nullptr, "25", 25, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.app ? c.app : "-") << "/" << (c.user ? c.user : "-"));
        // A fresh setup for each case keeps keys of the case before from showing through where
        // this one wants them absent.
        TempSetup temp;
        sim::Simulator sim;
        UserConfig::Instance().WriteKey("SerialDevices", "COM1", sim.SlavePath());
        if (c.app) AppConfig::Instance().WriteKey("Settings", "AdditionalTimeOut", c.app);
        if (c.user) UserConfig::Instance().WriteKey("Settings", "AdditionalTimeOut", c.user);
        SerialPort port(0, 9600, 8, 0, 1, false, 2048);
        EXPECT_EQ(port.GetAdditionalTimeOut(), c.expected);
        // The fallback text tells a key that was never written from one that holds 0.
        EXPECT_EQ(AppConfig::Instance().ReadKey("Settings", "AdditionalTimeOut", "absent"), c.appAfter);
    }
}

TEST_F(SerialPortTest, AdditionalTimeOutLengthensEveryCycle) {
    UserConfig::Instance().WriteKey("Settings", "AdditionalTimeOut", "300");
    auto port = Open();
    const auto start = Clock::now();
    char ch;
    EXPECT_TRUE(port->ReadChar(ch, 0, 0));
    // Without the extra time a 0 ms read has one cycle of about 1 ms; here that cycle must last at
    // least the added 300 ms.
    EXPECT_GE(MsSince(start), 300);
}

TEST_F(SerialPortTest, PortExistsForPresentAndBusyPortsOnly) {
    const std::string file = temp.dir + "/plain-file";
    std::ofstream(file) << "x";
    UserConfig::Instance().WriteKey("SerialDevices", "COM2", temp.dir + "/missing");
    UserConfig::Instance().WriteKey("SerialDevices", "COM3", file);

    // PortExists takes the COM number, 1 to 99, and ProbePort the 0-based index. So PortExists(1)
    // and ProbePort(0) ask about the same port, and 0 and 100 are out of range.
    EXPECT_TRUE(SerialPort::PortExists(1));
    EXPECT_EQ(SerialPort::ProbePort(0).State, SerialPort::PortState::Present);
    EXPECT_FALSE(SerialPort::PortExists(2));
    EXPECT_FALSE(SerialPort::PortExists(3));  // not a serial device
    EXPECT_FALSE(SerialPort::PortExists(0));
    EXPECT_FALSE(SerialPort::PortExists(100));
    EXPECT_EQ(SerialPort::ProbePort(1).State, SerialPort::PortState::Absent);

    {
        auto holder = Open();
        // A port held by another still exists; just its probed state changes from Present to Busy.
        EXPECT_TRUE(SerialPort::PortExists(1));
        const SerialPort::PortProbe probe = SerialPort::ProbePort(0);
        EXPECT_EQ(probe.State, SerialPort::PortState::Busy);
        EXPECT_EQ(probe.Text, sim.SlavePath() + " is in use by another program");
        try {
            SerialPort second(0, 9600, 8, 0, 1, false, 2048);
            ADD_FAILURE() << "a held port opened twice";
        } catch (const std::runtime_error& e) {
            // The exception text stays general. The device path and the reason go to the log.
            EXPECT_STREQ(e.what(), "Could not open port");
        }
        EXPECT_EQ(temp.LogTexts("Serial").back(),
                  "Could not open COM1: " + sim.SlavePath() + " is in use by another program");
    }
    SerialPort again(0, 9600, 8, 0, 1, false, 2048);  // free once the holder closed it
}

TEST(SerialPortRights, ProbeNamesTheGroupThatOwnsTheDevice) {
    TempSetup temp;
    const std::string device = temp.dir + "/locked";
    // The device is closed to others, while the folder and the ini are opened up. Once the child
    // has given up root, the device's own mode is what must stop the probe.
    std::ofstream(device) << "x";
    ::chmod(device.c_str(), 0600);
    ::chmod(temp.dir.c_str(), 0755);
    ::chmod((temp.dir + "/QMTSER.ini").c_str(), 0644);
    UserConfig::Instance().WriteKey("SerialDevices", "COM5", device);
    ::chmod((temp.dir + "/QMTSER.ini").c_str(), 0644);

    // Root passes every permission check: probe as an ordinary user.
    int fds[2];
    // The child has its own copy of the test's memory, so its findings come back through this pipe
    // and its exit status.
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // The order matters: after setuid the process has no right left to change its groups. A
        // failed step exits with 3, which the parent reports as a failure instead of letting a
        // probe run as root.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        // When the tests run as an ordinary user, that user owns the file and mode 0600 would let
        // the probe in; mode 0 shuts out the owner too. After a start as root this call has no
        // effect, since the child no longer owns the file.
        if (::geteuid() != 0) ::chmod(device.c_str(), 0);
        // Index 4 is COM5, the same port that PortExists(5) asks about below.
        const SerialPort::PortProbe probe = SerialPort::ProbePort(4);
        std::string report = std::to_string(static_cast<int>(probe.State)) + "|" + probe.Text;
        [[maybe_unused]] ssize_t n = ::write(fds[1], report.data(), report.size());
        ::_exit(SerialPort::PortExists(5) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    // The parent has closed its own write end, so read returns 0 once the child is gone and the
    // loop ends. Were that end still open, the loop would wait for ever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a port without rights still exists";
    const std::string expected = std::to_string(static_cast<int>(SerialPort::PortState::NoRights)) + "|" + device +
                                 " cannot be opened: ";
    // Just the start is compared here, because the reason that follows depends on who runs the
    // test.
    EXPECT_EQ(report.substr(0, expected.size()), expected);
    if (::geteuid() == 0) {
        EXPECT_EQ(report.substr(expected.size()), "the user is not in the group \"root\" that owns the device");
    }
}

TEST_F(SerialPortTest, HangUpDuringReadFailsCleanlyWithoutSpinning) {
    sim.Respond("?", sim::Say("AB"));
    auto port = Open();
    ASSERT_TRUE(port->WriteString("?", 1));
    // The line drops 150 ms after the reply has gone out, while ReadString is already waiting for
    // a third character.
    std::thread hangUp([&] {
        sim.WaitSent(1000);
        std::this_thread::sleep_for(150ms);
        sim.HangUp();
    });
    String text;
    auto start = Clock::now();
    EXPECT_TRUE(port->ReadString(text, 500, '\r', 0));
    hangUp.join();
    EXPECT_EQ(text, "AB");
    const std::string error = "Input/output error (5)";
    EXPECT_GE(listener->Count(error), 1u);
    // A 500 ms time-out gives 500 / 200 + 1 = 3 cycles, which sets the upper bound.
    EXPECT_LE(listener->Count(error), 3u);  // at most one per cycle of the last character
    EXPECT_GE(MsSince(start), 400);         // the cycles slept out their time

    // Later calls: one error per cycle, the full time-out, no crash.
    listener->lines.clear();
    start = Clock::now();
    char ch = 'x';
    EXPECT_TRUE(port->ReadChar(ch, 1000, 0));
    EXPECT_EQ(ch, 0);
    EXPECT_EQ(listener->Count(error), 6u);
    // Six cycles of 200 ms make 1200 ms; the bound leaves some slack. A read that returned at once
    // on the error would fail here.
    EXPECT_GE(MsSince(start), 1100);
    EXPECT_FALSE(port->WriteString("x", 1));
    EXPECT_FALSE(port->WriteChar('y'));
    std::vector<unsigned char> out;
    EXPECT_TRUE(port->ReadData(out, 4, 0));
    // The device is gone, so it cannot be opened again. The port is left closed, and the next read
    // reports a bad descriptor instead of an input/output error.
    EXPECT_FALSE(port->Reopen());
    char again;
    EXPECT_TRUE(port->ReadChar(again, 0, 0));
    EXPECT_EQ(listener->lines.back(), "Bad file descriptor (9)");
}

TEST_F(SerialPortTest, CloseThenReopenOnTheSameDevice) {
    sim.Respond("ping\r", sim::Say("pong\r"));
    auto port = Open();
    port->Close();
    char ch;
    // A read on a closed port ends like a time-out, with true, and reports the error to the
    // listeners. It does not open the port again by itself.
    EXPECT_TRUE(port->ReadChar(ch, 0, 0));
    EXPECT_EQ(listener->lines.back(), "Bad file descriptor (9)");
    EXPECT_FALSE(port->WriteString("ping\r", 5));
    // Reopen needs no arguments: the port finds the same device again by itself.
    ASSERT_TRUE(port->Reopen());
    ASSERT_TRUE(port->WriteString("ping\r", 5));
    String text;
    EXPECT_FALSE(port->ReadString(text, 1000, '\r', 0));
    EXPECT_EQ(text, "pong\r");
}

TEST_F(SerialPortTest, Dc1AndDc3FromTheInstrumentAreDataUnderXonXoff) {
    auto port = Open(9600, true);
    // The literal is split because "\x13ab" would be taken as one long hex escape.
    sim.Send(std::string("\x13" "ab\x11" "\r"));
    String text;
    EXPECT_FALSE(port->ReadString(text, 1000, '\r', 0));
    EXPECT_EQ(text, "\x13" "ab\x11" "\r");
    // Nothing holds the output afterwards.
    port->SetTimeout(200);
    // Had the 0x13 been taken as a stop request, this write would be held and fail after its 200
    // ms.
    EXPECT_TRUE(port->WriteString("go\r", 3));
    EXPECT_TRUE(sim.WaitReceived("go\r", 1000));
}

TEST_F(SerialPortTest, HeldWriteServesTheGuiFailsInTimeAndReleasesTheLine) {
    Application::EnsureInstance();
    auto port = Open(9600, true);
    // Set before the write, so that no byte slips through ahead of the hold.
    sim.HoldOutput(true);
    port->SetTimeout(450);
    PassCounter counter;
    const auto start = Clock::now();
    EXPECT_FALSE(port->WriteString("held", 4));
    const long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 450);
    EXPECT_LT(elapsed, 2000);
    // The 450 ms limit holds two full periods of 200 ms, each with six passes of the event queue.
    EXPECT_GE(counter.passes, 6 * 2);  // served at least once per 200 ms held
    EXPECT_EQ(sim.Received(), "");
    const std::vector<std::string> serial = temp.LogTexts("Serial");
    ASSERT_FALSE(serial.empty());
    // The log must tell that the output was dropped and the line released, not just that the write
    // failed.
    EXPECT_NE(serial.back().find("bytes taken): output dropped, line released"), std::string::npos) << serial.back();

    // The port lifted the hold: the next command goes out at once, and the
    // dropped bytes never follow it.
    EXPECT_TRUE(port->WriteString("free", 4));
    EXPECT_TRUE(sim.WaitReceived("free", 1000));
    std::this_thread::sleep_for(50ms);
    // The pause gives the dropped bytes time to turn up. The exact comparison would then show
    // "held" next to "free".
    EXPECT_EQ(sim.Received(), "free");

    // A write still within its limit goes on when the hold ends.
    port->SetTimeout(3000);
    // The thread waits 150 ms before it lifts the hold, which leaves the main thread time to set
    // it and start the write.
    std::thread release([&] {
        std::this_thread::sleep_for(150ms);
        sim.HoldOutput(false);
    });
    sim.HoldOutput(true);
    EXPECT_TRUE(port->WriteString("late", 4));
    release.join();
    // The simulator keeps all it has received, so the earlier "free" still stands in front.
    EXPECT_TRUE(sim.WaitReceived("freelate", 1000));
}

TEST_F(SerialPortTest, WriteTimeOutZeroMeansTheLineTimeOfTheBytes) {
    auto port = Open(1200);
    char ch = 'x';
    ASSERT_TRUE(port->ReadChar(ch, 0, 0));  // leaves both total constants at 0
    // 20 bytes take 167 ms at 1200 baud: a hold of 60 ms is within that.
    sim.HoldOutput(true);
    std::thread release([&] {
        std::this_thread::sleep_for(60ms);
        sim.HoldOutput(false);
    });
    const std::string frame = "0123456789ABCDEFGHI\r";
    // A time-out of 0 is not taken as "give up at once": the write outlasts the 60 ms hold,
    // because the limit is then the time the bytes need on the line.
    EXPECT_TRUE(port->WriteString(frame.data(), 20));
    release.join();
    EXPECT_TRUE(sim.WaitReceived(frame, 1000));

    // A hold for good still ends the write, after about the line time.
    sim.HoldOutput(true);
    const auto start = Clock::now();
    EXPECT_FALSE(port->WriteString(frame.data(), 20));
    const long long elapsed = MsSince(start);
    // 20 bytes of 10 bits make 200 bits, which take 167 ms at 1200 baud.
    EXPECT_GE(elapsed, 167);
    EXPECT_LT(elapsed, 1500);
}

TEST_F(SerialPortTest, ExchangeStartedInsideAnotherIsRefused) {
    Application::EnsureInstance();
    // The reply comes in two halves 250 ms apart, so the read has to wait and serves the event
    // queue meanwhile. That is where the nested calls get in.
    sim.Respond("ping\r", sim::Split("pong\r", 2, 250));
    auto port = Open();
    sim::Simulator secondSim;
    secondSim.Start();
    UserConfig::Instance().WriteKey("SerialDevices", "COM2", secondSim.SlavePath());
    auto other = std::make_unique<SerialPort>(1, 9600, 8, 0, 1, false, 2048);  // another instrument's port
    struct Nested {
        // Each flag starts at the opposite of the expected result, so a call that never ran fails
        // its check.
        bool write = true, writeChar = true, read = false, readChar = false, readData = false, otherWrite = true;
        bool ran = false;
    } nested;
    ASSERT_TRUE(port->WriteString("ping\r", 5));
    // Queued, so that the block runs from the event queue while ReadString below waits. A direct
    // call would run before the outer exchange's read had begun.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            nested.ran = true;
            EXPECT_TRUE(ExchangeScope::Running());
            nested.write = port->WriteString("nested\r", 7);
            nested.writeChar = port->WriteChar('!');
            String text;
            nested.read = port->ReadString(text, 100, '\r', 0);
            EXPECT_EQ(text, "");
            char ch = 'x';
            nested.readChar = port->ReadChar(ch, 100, 0);
            EXPECT_EQ(ch, 0);
            // Starts with one byte to show that a refused read also empties the vector.
            std::vector<unsigned char> out {1};
            nested.readData = port->ReadData(out, 3, 100);
            EXPECT_TRUE(out.empty());
            // The other port is idle, yet it refuses too: the rule covers the whole process, not
            // one port.
            nested.otherWrite = other->WriteString("other\r", 6);
        },
        Qt::QueuedConnection);
    String text;
    EXPECT_FALSE(port->ReadString(text, 1000, '\r', 0));
    // The outer read must get its reply whole; the refused calls neither took bytes from it nor
    // purged its input.
    EXPECT_EQ(text, "pong\r");
    ASSERT_TRUE(nested.ran);
    EXPECT_FALSE(nested.write);
    EXPECT_FALSE(nested.writeChar);
    EXPECT_TRUE(nested.read);
    EXPECT_TRUE(nested.readChar);
    EXPECT_TRUE(nested.readData);
    EXPECT_FALSE(nested.otherWrite);
    EXPECT_FALSE(ExchangeScope::Running());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sim.Received(), "ping\r");
    EXPECT_EQ(secondSim.Received(), "");
    const std::vector<std::string> serial = temp.LogTexts("Serial");
    for (const char* what : {"WriteString", "WriteChar", "ReadString", "ReadChar", "ReadData"})
        EXPECT_NE(std::find(serial.begin(), serial.end(), std::string(what) + " refused: another exchange is running"),
                  serial.end())
            << what;

    // Once the exchange is over the port works as before.
    EXPECT_TRUE(port->WriteString("ping\r", 5));
    EXPECT_FALSE(port->ReadString(text, 1000, '\r', 0));
    EXPECT_EQ(text, "pong\r");
}

// A quit request ends a read that waits for a silent instrument, whoever
// asks for it (a signal, the program, the user closing the application
// window), and nothing starts on the port until the event loop has ended.
TEST_F(SerialPortTest, QuitRequestEndsAWaitingReadAndRefusesWhatFollows) {
    Application::EnsureInstance();
    auto port = Open();
    QWidget window;
    // The application must know this window, so that closing it counts as a quit request.
    Application::SetAppWindow(&window);
    struct Case {
        const char* name;
        std::function<void()> request;
    };
    const Case cases[] = {
        {"SIGTERM", [] { ::raise(SIGTERM); }},
        {"SIGINT", [] { ::raise(SIGINT); }},
        {"Quit", [] { Application::Quit(); }},
        {"window closed", [&window] { window.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool readFailed = false;
        bool written = true;
        long long waited = -1;
        // The zero timer starts the read from inside the event loop that Execute() runs below. The
        // inner timer then fires 100 ms later, during the read's own waits.
        QTimer::singleShot(0, [&] {
            // Served inside the read's waits, as a signal's notice or a click is.
            QTimer::singleShot(100, c.request);
            const auto start = Clock::now();
            String text;
            readFailed = port->ReadString(text, 30000, '\r', 0);
            waited = MsSince(start);
            // The request stays pending after the read has given up, which is why the write below
            // is refused as well.
            EXPECT_TRUE(Application::QuitRequested());
            written = port->WriteString("late\r", 5);
        });
        // Returns once the request has been served. The next round starts the loop again, so the
        // request must not outlive it.
        EXPECT_EQ(Application::Execute(), 0);
        EXPECT_FALSE(Application::QuitRequested()) << "served once the loop has ended";
        EXPECT_TRUE(readFailed);
        EXPECT_LT(waited, 10000) << "the read waits 30 s without the request";
        EXPECT_FALSE(written);
        const std::vector<std::string> chars = temp.LogTexts("SerialChar");
        ASSERT_FALSE(chars.empty());
        EXPECT_EQ(chars.back(), "ReadChar given up (Timeout: 30000): the server is quitting");
        EXPECT_EQ(temp.LogTexts("Serial").back(), "WriteString refused: the server is quitting");
    }
    // The window is a local object, so the application must let go of it before it is destroyed.
    Application::SetAppWindow(nullptr);

    // Once the loop has ended the port works as before.
    sim.Respond("ping\r", sim::Say("pong\r"));
    ASSERT_TRUE(port->WriteString("ping\r", 5));
    String text;
    EXPECT_FALSE(port->ReadString(text, 1000, '\r', 0));
    EXPECT_EQ(text, "pong\r");
    // The "late" written in each of the four rounds never reached the line.
    EXPECT_EQ(sim.Received(), "ping\r");
}

TEST_F(SerialPortTest, FloodWithoutTerminatorEndsReadStringAtTheBound) {
    auto port = Open();
    // ReadData takes its share first, and ReadString must then still find a full limit's worth, so
    // the surplus has to be larger than that share.
    const size_t floodSize = SerialPort::kReceiveLimit + 20000;
    std::string flood(floodSize, 'x');
    // Puts a letter that depends on the position at every 97th byte: a at 0, t at 97, m at 194. In
    // a plain run of x, lost or shifted bytes would go unseen.
    for (size_t i = 0; i < flood.size(); i += 97) flood[i] = static_cast<char>('a' + i % 26);
    sim.Send(flood);

    std::vector<unsigned char> out;
    EXPECT_FALSE(port->ReadData(out, 3000, 400));
    ASSERT_FALSE(out.empty());
    // How much the read takes is not fixed, so the comparison uses the size that came.
    EXPECT_EQ(std::string(out.begin(), out.end()), flood.substr(0, out.size()));
    for (const std::string& line : listener->lines) {
        if (line.rfind("ReadBuffer: (", 0) == 0) {
            // The text before the number is 13 characters long, and stoul stops at the closing
            // bracket.
            EXPECT_LE(std::stoul(line.substr(13)), SerialPort::kReceiveLimit);
        }
    }

    String text;
    // True, because no terminator came: the read ends at the limit instead of growing the text
    // without end.
    EXPECT_TRUE(port->ReadString(text, 1000, '\r', 0));
    EXPECT_EQ(text.size(), SerialPort::kReceiveLimit);
    // Starts exactly where ReadData stopped, so no byte may be lost between the two reads.
    EXPECT_EQ(text, flood.substr(out.size(), text.size()));
}

TEST_F(SerialPortTest, StandaloneSimulatorServesTheFirstLinePath) {
    // Programs land in <build>/bin, tests in <build>/tests.
    const char* bin = std::getenv("VIREON_BIN");
    const std::string program =
        (bin ? std::string(bin) : std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/../bin") +
        "/vireon-sim-skeleton";
    // A missing program is reported here with its path, before any process is started.
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;
    int out[2];
    // The child's standard output goes into this pipe, because the program prints the device path
    // as its first line.
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(program.c_str(), program.c_str(), "hello\\r=world\\r\\n", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string path;
    // Reading byte by byte stops right after the first line. If the program cannot start, the pipe
    // ends and the path stays empty.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') path += c;
    ASSERT_FALSE(path.empty());
    UserConfig::Instance().WriteKey("SerialDevices", "COM7", path);
    {
        // Index 6 is COM7. The inner scope closes the port before the simulator is told to stop.
        SerialPort port(6, 28800, 8, 0, 1, false, 2048);
        ASSERT_TRUE(port.WriteString("hello\r", 6));
        String text;
        EXPECT_FALSE(port.ReadString(text, 1000, '\r', 0));
        EXPECT_EQ(text, "world\r");
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    // The program must catch SIGTERM and return 0. A process killed by the signal would not count
    // as exited.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
