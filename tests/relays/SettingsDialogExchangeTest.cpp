// The device settings dialog while a client's request talks to a slow
// instrument: every control that would touch the instrument, clicked from
// inside the request's exchange, waits until the exchange is over. The
// request's answer is what it would have been alone, the instrument is still
// connected when it ends, and the clicks then run in order, each with what
// was chosen at the click and before any idle run.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "Application.h"
#include "Config.h"
#include "ConnectionController.h"
#include "ExchangeScope.h"
#include "InstrumentInterface.h"
#include "Language.h"
#include "QMTEinstellung.h"
#include "ServerTestKit.h"
#include "UserAction.h"

namespace {

using namespace servertest;

void PumpUntil(const std::function<bool()>& done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class SettingsDialogDuringAnExchange : public ::testing::Test {
protected:
    void SetUp() override {
        // The family's settings dialog must not wait for a person.
        ::setenv("VIREON_UNATTENDED", "1", 1);
        ASSERT_TRUE(server.ConnectSimulator(qmtsim::ScanningTable()));
        dialog = std::make_unique<QMTEinstellung>(nullptr, &server.App().GetConnectionController(), &Absent);
        dialog->show();
    }
    void TearDown() override {
        dialog.reset();
        ::unsetenv("VIREON_UNATTENDED");
    }

    bool Connected() { return IsInstrumentConnected(server.App().GetInstrument()); }

    // A client's request on an instrument that takes 250 ms to answer, with
    // click made from the first pass of the event loop inside its exchange,
    // however late a loaded machine comes to it.
    Answer RequestClickingInside(long number, const std::vector<std::string>& fields,
                                 const std::function<void()>& click) {
        server.Sim().Control("delay 250");
        bool clicked = false;
        QTimer inside;
        QObject::connect(&inside, &QTimer::timeout, [&] {
            if (clicked || !ExchangeScope::Running()) return;
            clicked = true;
            click();
        });
        inside.start(5);
        const Answer answer = server.Request(number, fields);
        EXPECT_TRUE(clicked) << "the event loop was not served inside the exchange";
        return answer;
    }

    // Clicks every control that talks to the instrument, the search last, so
    // that the instrument is connected again when all of them have run.
    void ClickEverything() {
        QComboBox* vendors = dialog->findChild<QComboBox*>("vendorList");
        QComboBox* devices = dialog->findChild<QComboBox*>("deviceList");
        ASSERT_TRUE(vendors && devices);
        auto click = [&](const char* name) {
            auto* button = dialog->findChild<QAbstractButton*>(name);
            ASSERT_NE(button, nullptr) << name;
            button->setEnabled(true);
            button->click();
        };
        for (const char* name : {"calibrateButton", "setupButton", "maxSpeedBox"}) click(name);
        emit vendors->activated(vendors->currentIndex());
        // The device in use: the search finds the instrument again.
        emit devices->activated(devices->currentIndex());
        click("disconnectButton");
        click("searchButton");
    }

    Server server;
    std::unique_ptr<QMTEinstellung> dialog;
};

TEST_F(SettingsDialogDuringAnExchange, ClicksWaitForTheExchangeAndTheAnswerIsIntact) {
    struct Row {
        long number;
        std::vector<std::string> fields;
    };
    // 95 and 82 hold the QMT device by raw pointer; 15 goes through the
    // instrument interfaces.
    const Row rows[] = {{95, {}}, {82, {}}, {15, {"i:9", "i:0"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        ASSERT_TRUE(Connected());
        server.Sim().Control("delay 0");
        const Answer alone = server.Request(row.number, row.fields);
        ASSERT_TRUE(alone.answered);

        const Answer nested = RequestClickingInside(row.number, row.fields, [&] { ClickEverything(); });
        EXPECT_EQ(nested.Hex(), alone.Hex());
        EXPECT_TRUE(Connected());
        EXPECT_EQ(UserAction::Waiting(), 7u);

        // Then every click runs, the search last.
        server.Sim().Control("delay 0");
        PumpUntil([] { return UserAction::Waiting() == 0; }, 30000);
        EXPECT_EQ(UserAction::Waiting(), 0u);
        PumpUntil([&] { return Connected(); }, 10000);
        EXPECT_TRUE(Connected());
    }
    // The calibration and the search ran on a healthy instrument once it was
    // free: neither reports a failure.
    const std::string failed = TextSegment("QMTEinstellung")[18];
    int calibrated = 0;
    for (const MessageBox::Request& box : server.Boxes()) {
        EXPECT_NE(box.text, failed);
        if (box.text == TextSegment("Brenlow")[15]) ++calibrated;
    }
    EXPECT_EQ(calibrated, static_cast<int>(std::size(rows)));
    const std::vector<std::string> connect = server.LogLines("Connect");
    EXPECT_EQ(std::find(connect.begin(), connect.end(), "Not found"), connect.end());
    EXPECT_NE(std::find(connect.begin(), connect.end(), "Disconnect waits: the instrument is busy"), connect.end());
    EXPECT_NE(std::find(connect.begin(), connect.end(), "Search runs now that the instrument is free"), connect.end());
}

// A dialog that closes (Escape) while its clicks wait takes them along: the
// calibration clicked inside the exchange never runs after it.
TEST_F(SettingsDialogDuringAnExchange, ClosingTheDialogDropsItsWaitingClicks) {
    const Answer answer = RequestClickingInside(15, {"i:9", "i:0"}, [&] {
        auto* calibrate = dialog->findChild<QAbstractButton*>("calibrateButton");
        calibrate->click();
        EXPECT_TRUE(calibrate->isDown());
        EXPECT_EQ(UserAction::Waiting(), 1u);
        dialog->reject();
        EXPECT_EQ(UserAction::Waiting(), 0u);
        EXPECT_FALSE(calibrate->isDown());
    });
    EXPECT_TRUE(answer.answered);
    server.Sim().Control("delay 0");
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(server.Boxes().empty());
    const std::vector<std::string> connect = server.LogLines("Connect");
    EXPECT_NE(std::find(connect.begin(), connect.end(), "Calibration dropped: its window has closed"), connect.end());
    EXPECT_EQ(std::find(connect.begin(), connect.end(), "Calibration runs now that the instrument is free"), connect.end());
}

}  // namespace

namespace {

// What the click chose is what its action does, however its control has
// changed by the time the exchange is over: the device chosen, the state the
// speed box was clicked into, the port and rate a search was clicked with.
TEST_F(SettingsDialogDuringAnExchange, ActionsDoWhatWasChosenAtTheClick) {
    // A second port, whose device file does not exist, to change the port
    // list to.
    testsupport::TempDir dir;
    UserConfig::Instance().WriteKey("SerialDevices", "COM2", dir.File("absent"));
    dialog = std::make_unique<QMTEinstellung>(nullptr, &server.App().GetConnectionController(), [&](int index) {
        SerialPort::PortProbe probe;
        if (index == 1) probe = {SerialPort::PortState::Present, dir.File("absent"), "", ""};
        return probe;
    });
    dialog->show();
    auto* box = dialog->findChild<QCheckBox*>("maxSpeedBox");
    auto* ports = dialog->findChild<QComboBox*>("portList");
    auto* rates = dialog->findChild<QComboBox*>("baudList");
    auto* devices = dialog->findChild<QComboBox*>("deviceList");
    ASSERT_TRUE(box && ports && rates && devices);

    std::string rate, device;
    struct Row {
        const char* what;
        std::function<void()> click;   // inside the exchange
        std::function<void()> change;  // right after the click
        std::function<void(size_t log)> check;
    };
    const Row rows[] = {
        {"speed switched off",
         [&] {
             box->setEnabled(true);
             box->setChecked(true);
             box->click();
         },
         [&] { box->setChecked(true); },
         [&](size_t) { EXPECT_EQ(UserConfig::Instance().ReadKey("Port", "MaxSpeed", ""), "0"); }},
        {"search",
         [&] {
             ASSERT_EQ(ports->currentData().toString(), "COM1");
             rate = rates->currentText().toStdString();
             dialog->findChild<QAbstractButton*>("searchButton")->click();
         },
         [&] {
             // Chosen as a person does, so the dialog takes the choice at once.
             auto choose = [](QComboBox* list, int index) {
                 ASSERT_GE(index, 0);
                 list->setCurrentIndex(index);
                 emit list->activated(index);
             };
             choose(ports, ports->findData("COM2"));
             choose(rates, rates->findText(rate == "2400" ? "4800" : "2400"));
             ASSERT_EQ(ports->currentData().toString(), "COM2");
             ASSERT_EQ(dialog->GetModel().GetPortIndex(), ports->currentIndex());
         },
         [&](size_t log) {
             EXPECT_TRUE(Connected());
             std::string searched;
             for (const std::string& line : server.LogLines("Connect", log))
                 if (line.rfind("Search: ", 0) == 0) searched += line + "\n";
             EXPECT_EQ(searched, "Search: COM1, " + rate + "\n");
         }},
        {"device chosen",
         [&] {
             ASSERT_GE(devices->count(), 2);
             const int chosen = devices->currentIndex() == 0 ? 1 : 0;
             device = devices->itemText(chosen).toStdString();
             devices->setCurrentIndex(chosen);
             emit devices->activated(chosen);
         },
         [&] { devices->setCurrentIndex(devices->currentIndex() == 0 ? 1 : 0); },
         [&](size_t) {
             const QMTEinstellungModel& model = dialog->GetModel();
             ASSERT_GE(model.GetDeviceIndex(), 0);
             EXPECT_EQ(model.GetDevices().at(model.GetDeviceIndex()), device);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(Connected());
        const size_t log = server.LogSize();
        const Answer answer = RequestClickingInside(15, {"i:9", "i:0"}, [&] {
            row.click();
            EXPECT_EQ(UserAction::Waiting(), 1u) << "the click did not wait";
            row.change();
        });
        EXPECT_TRUE(answer.answered);
        server.Sim().Control("delay 0");
        PumpUntil([] { return UserAction::Waiting() == 0; }, 30000);
        ASSERT_EQ(UserAction::Waiting(), 0u);
        row.check(log);
    }
}

// An idle run does not start while a click waits: when the exchange that
// held the click ends, its action runs first, even when the idle handlers'
// turn has come at that very moment.
TEST_F(SettingsDialogDuringAnExchange, NoIdleRunStartsWhileAClickWaits) {
    std::vector<std::string> order;
    UserAction::SetObserver([&](const std::string& action) { order.push_back(action); });
    const int idle = Application::InsertIdleHdl([&] { order.push_back("idle run"); }, 1);
    auto* calibrate = dialog->findChild<QAbstractButton*>("calibrateButton");

    // The idle handlers' turn comes by a timer, which the event loop serves
    // after the posted events of a pass; so the exchange is made to end in a
    // posted event of a pass in which that timer is already due: the pass
    // before it sleeps past the timer's period.
    constexpr int kRounds = 3;
    int round = 0, clicks = 0;
    auto exchange = [&] {
        ExchangeScope scope("test exchange");
        ASSERT_FALSE(scope.Refused());
        ++clicks;
        order.push_back("click");
        calibrate->click();
        EXPECT_EQ(UserAction::Waiting(), 1u) << "the click did not wait";
    };
    // Posted to the conductor, so that what is still posted when the test
    // ends goes with it.
    QTimer conductor;
    auto begin = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QMetaObject::invokeMethod(&conductor, exchange, Qt::QueuedConnection);
    };
    // A round is over when its click's action has run and an idle run after it.
    auto over = [&] {
        if (clicks < round) return false;
        const auto click = std::find(order.rbegin(), order.rend(), "click");
        return click == order.rend() ||
               (std::find(order.rbegin(), click, "Calibration") != click && order.back() == "idle run");
    };
    // Rounds that have not ended after a minute are given up.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    QObject::connect(&conductor, &QTimer::timeout, [&] {
        if (std::chrono::steady_clock::now() > limit || (round == kRounds && over())) {
            Application::Quit();
            return;
        }
        if (!over()) return;
        ++round;
        QMetaObject::invokeMethod(&conductor, begin, Qt::QueuedConnection);
    });
    conductor.start(20);
    Application::Execute();
    Application::RemoveIdleHdl(idle);
    UserAction::SetObserver({});

    EXPECT_TRUE(round == kRounds && over()) << "the rounds did not end: " << clicks << " clicks";
    for (auto click = order.begin(); (click = std::find(click, order.end(), "click")) != order.end(); ++click) {
        ASSERT_NE(click + 1, order.end());
        EXPECT_EQ(click[1], "Calibration") << "an idle run started while the click waited";
    }
}

}  // namespace
