// The device settings dialog while a client's request talks to a slow
// instrument: every control that would touch the instrument, clicked from
// inside the request's exchange, waits until the exchange is over. The
// request's answer is what it would have been alone, the instrument is still
// connected when it ends, and the clicks then run in order.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include "ConnectionController.h"
#include "InstrumentInterface.h"
#include "Language.h"
#include "QMTEinstellung.h"
#include "ServerTestKit.h"
#include "UserAction.h"

namespace {

using namespace servertest;

// Every port but the instrument's own is absent: the dialog probes no device.
SerialPort::PortProbe Absent(int) { return {}; }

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

        server.Sim().Control("delay 250");
        bool clicked = false;
        QTimer::singleShot(100, [&] {
            clicked = true;
            ClickEverything();
        });
        const Answer nested = server.Request(row.number, row.fields);
        EXPECT_TRUE(clicked);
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
    server.Sim().Control("delay 250");
    QTimer::singleShot(100, [&] {
        auto* calibrate = dialog->findChild<QAbstractButton*>("calibrateButton");
        calibrate->click();
        EXPECT_TRUE(calibrate->isDown());
        EXPECT_EQ(UserAction::Waiting(), 1u);
        dialog->reject();
        EXPECT_EQ(UserAction::Waiting(), 0u);
        EXPECT_FALSE(calibrate->isDown());
    });
    EXPECT_TRUE(server.Request(15, {"i:9", "i:0"}).answered);
    server.Sim().Control("delay 0");
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(server.Boxes().empty());
    const std::vector<std::string> connect = server.LogLines("Connect");
    EXPECT_NE(std::find(connect.begin(), connect.end(), "Calibration dropped: its window has closed"), connect.end());
    EXPECT_EQ(std::find(connect.begin(), connect.end(), "Calibration runs now that the instrument is free"), connect.end());
}

}  // namespace
