// An exchange is a unit: a command that an event served inside another
// command's waits (a reply that is slow to come, a pause between commands)
// tries to start is refused before it touches the line or the device's
// state, and the running command ends as it would have alone. A quit request
// ends the pause between two commands at once.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Application.h"
#include "ExchangeScope.h"
#include "LogFile.h"
#include "QMTSimRunner.h"
#include "QMTTestBench.h"

using namespace qmttest;

namespace {

// What a command may leave behind in the device: the buffers, the wake mode,
// the reply time-out, the poll state and the port in use.
struct DeviceState {
    std::string send, receive;
    int pos, wake, timeout, failures, connection, baud;
    bool operator==(const DeviceState&) const = default;
};

DeviceState StateOf(QMTxx& d) {
    return {d.GetSendBuffer(),     d.GetReceiveBuffer(),     d.GetPosBuffer(), d.GetWakeMode(), d.GetTimeout(),
            d.GetFailureCount(),   d.GetConnectionState(),   d.GetBaudRate()};
}

struct Nested {
    const char* name;
    std::function<bool(QMTxx&)> run;  // true when the command went through
};

// One of each kind of command path: the exchange skeleton with its wake
// steps, a baud switch with its pause, the reset form of 0x5A, 0xB1, the
// scanning-table and data-store skeletons, identification and its retry, the
// poll, the white-base loop with its box.
const std::vector<Nested>& NestedCommands() {
    static const std::vector<Nested> commands = {
        {"spectrum", [](QMTxx& d) { float s[36]; uint8_t f; return d.ReadSpectrum(9, 0, s, &f); }},
        {"identification", [](QMTxx& d) { return d.ReadIdentification(); }},
        {"control code with baud switch", [](QMTxx& d) { return d.SendControlCode(0x27, 1); }},
        {"0x5A reset form", [](QMTxx& d) { return d.Command5A(1, 4, 5, 1); }},
        {"0xB1", [](QMTxx& d) { return d.CommandB1(0, 1); }},
        {"scanning table", [](QMTxx& d) { return d.ScanCommand16(); }},
        {"data store", [](QMTxx& d) { uint16_t v; return d.CommandC8_17(&v); }},
        {"identify", [](QMTxx& d) { return d.Identify(); }},
        {"poll", [](QMTxx& d) { d.Poll(); return d.GetFailureCount() != 0; }},
        {"white base", [](QMTxx& d) { return d.CheckWhiteBase(); }},
        {"wake switch", [](QMTxx& d) { return d.SwitchWakeMode(true); }},
    };
    return commands;
}

class QMTExchangeUnit : public ::testing::Test {
protected:
    void SetUp() override {
        Application::EnsureInstance();
        runner.Start();
        UserConfig::Instance().WriteKey("SerialDevices", "COM1", runner.SlavePath());
        ConnectionParameters params(0, 9600);
        ASSERT_TRUE(dev.SearchPort(params));
        dev.Init();
    }

    std::vector<std::string> Commands() {
        std::vector<std::string> commands;
        runner.With([&](qmtsim::QMTSimulator& s) { commands = s.Commands(); });
        return commands;
    }
    void ClearCommands() {
        runner.With([](qmtsim::QMTSimulator& s) { s.ClearCommands(); });
    }

    // Runs during from the first pass of the event loop that run serves
    // inside its exchange (or where inside says), however late a loaded
    // machine comes to it; false when there was none.
    static bool FromInside(const std::function<void()>& run, const std::function<void()>& during,
                           const std::function<bool()>& inside = &ExchangeScope::Running) {
        bool ran = false;
        QTimer pass;
        QObject::connect(&pass, &QTimer::timeout, [&] {
            if (ran || !inside()) return;
            ran = true;
            during();
        });
        pass.start(5);
        run();
        return ran;
    }

    // Runs outer alone, then again with every nested command tried from an
    // event served inside it (where inside says, when given); the second run
    // must end as the first did.
    void Check(const char* what, const std::function<bool()>& outer,
               const std::function<bool()>& inside = &ExchangeScope::Running) {
        SCOPED_TRACE(what);
        ClearCommands();
        const bool alone = outer();
        const std::vector<std::string> aloneCommands = Commands();
        const DeviceState aloneState = StateOf(dev);
        ASSERT_FALSE(aloneCommands.empty());

        ClearCommands();
        bool nested = true;
        EXPECT_TRUE(FromInside([&] { nested = outer(); }, [&] {
            for (const Nested& n : NestedCommands()) {
                const DeviceState before = StateOf(dev);
                EXPECT_FALSE(n.run(dev)) << n.name;
                EXPECT_EQ(StateOf(dev), before) << n.name;
            }
        }, inside));
        EXPECT_EQ(nested, alone);
        EXPECT_EQ(Commands(), aloneCommands);
        EXPECT_EQ(StateOf(dev), aloneState);
    }

    qmtsim::QMTSimRunner runner {qmtsim::Spectrophotometer()};
    QMTxx dev;
};

TEST_F(QMTExchangeUnit, NoCommandStartsInsideASlowReply) {
    ASSERT_TRUE(runner.Control("delay 400"));
    float spectrum[36] = {};
    uint8_t flag = 0;
    Check("spectrum", [&] { return dev.ReadSpectrum(9, 0, spectrum, &flag); });
    Check("data store", [&] {
        uint16_t v = 0;
        return dev.CommandC8_17(&v);
    });
}

TEST_F(QMTExchangeUnit, NoCommandStartsInsideAPauseBetweenCommands) {
    // The reset form writes, pauses a second and ends without a reply.
    Check("0x5A reset form", [&] { return dev.Command5A(1, 4, 5, 1); });
}

TEST_F(QMTExchangeUnit, NoCommandStartsInsideAnErrorBox) {
    // The box serves the event loop while it waits for the user, as a modal
    // box does.
    int boxes = 0;
    bool shown = false;
    MessageBox::SetResponder([&](const MessageBox::Request&) {
        ++boxes;
        shown = true;
        QEventLoop loop;
        QTimer::singleShot(300, &loop, [&] { loop.quit(); });
        loop.exec();
        shown = false;
        return static_cast<int>(MessageBox::Ok);
    });
    Check(
        "calibration with an error",
        [&] {
            runner.Control("error 5");
            return dev.Calibrate();
        },
        [&] { return shown; });
    EXPECT_EQ(boxes, 2);
    Boxes::Reset();
}

TEST_F(QMTExchangeUnit, RefusalsAreLogged) {
    ASSERT_TRUE(runner.Control("delay 300"));
    float spectrum[36] = {};
    bool read = false;
    EXPECT_TRUE(FromInside([&] { read = dev.ReadSpectrum(9, 0, spectrum, nullptr); },
                           [&] { EXPECT_FALSE(dev.Identify()); }));
    EXPECT_TRUE(read);
    LogFile::Instance().Flush();
    std::ifstream log(LogFile::Instance().GetPath());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("QMT identification refused: another exchange is running"), std::string::npos);
}

// Says when it is inside the pause between two commands.
class WatchedPause : public QMTProtokoll {
public:
    bool pausing = false;

protected:
    void Pause(int ms) override {
        pausing = true;
        QMTProtokoll::Pause(ms);
        pausing = false;
    }
};

// A quit request served inside the pause between two commands ends it at
// once, however long it was to be (a client may ask for seconds): the event
// loop is not served inside the pause again, where a 30-s pause would serve
// it some 600 times more.
TEST(QMTPause, QuitRequestEndsItAtOnce) {
    Application::EnsureInstance();
    qmtsim::QMTSimRunner runner(qmtsim::Spectrophotometer());
    runner.Start();
    UserConfig::Instance().WriteKey("SerialDevices", "COM1", runner.SlavePath());
    WatchedPause dev;
    ConnectionParameters params(0, 9600);
    ASSERT_TRUE(dev.SearchPort(params));

    // The quit is requested from the first pass inside the pause.
    QTimer pass;
    QObject::connect(&pass, &QTimer::timeout, [&] {
        if (dev.pausing && !Application::QuitRequested()) Application::Quit();
    });
    pass.start(0);
    // The event loop's passes inside the pause from the quit request on,
    // counted as passes: a zero timer is no count of them, since the event
    // dispatcher may deliver it twice in one pass (after an earlier test
    // stopped a timer of its own with no pass between).
    int passes = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &pass, [&] {
        if (dev.pausing && Application::QuitRequested()) ++passes;
    });
    bool restarted = true;
    // The reset form writes and then pauses while the instrument restarts.
    QTimer::singleShot(0, [&] { restarted = dev.Command5A(1, 4, 5, 30); });
    EXPECT_EQ(Application::Execute(), 0);
    EXPECT_FALSE(restarted);
    EXPECT_EQ(passes, 0) << "passes inside the pause after the quit request";
}

}  // namespace
