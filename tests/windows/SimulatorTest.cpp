// The device settings dialog and the Talvex settings dialog with a real
// Talvex instrument, played by the QMT simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <algorithm>

#include "ConnectionController.h"
#include "InstrumentManager.h"
#include "QMTEinstellungModel.h"
#include "QMTSimRunner.h"
#include "TalvexInstrument.h"
#include "TalvexSetupDialog.h"
#include "TalvexSetupDialogModel.h"
#include "WindowsTestKit.h"

using namespace windowstest;

namespace {

// Draws nothing and never reports an abort, so a search started by a test runs until it has found
// the instrument or tried what it was given.
struct NoProgress : SearchProgress {
    void Start() override {}
    void DrawProgress() override {}
    bool Aborted() override { return false; }
};

// Runs the settings model against a simulator that answers over a pseudo-terminal, so connecting,
// speed changes and stored keys go through the real controller and manager. A test calls Start
// first, because runner and model are null until then.
class SettingsOnSimulatorTest : public ::testing::Test {
protected:
    void Start(qmtsim::Profile profile) {
        runner = std::make_unique<qmtsim::QMTSimRunner>(profile);
        runner->Start();
        // The key maps COM1 to the simulator's line. It has to be written before the model is
        // built below, since the model's port list is expected to show this path as the device of
        // COM1.
        sandbox.SetUserKey("SerialDevices", "COM1", runner->SlavePath());
        controller.SetProgressFactory([] { return std::make_unique<NoProgress>(); });
        manager.SelectInstrument(InstrumentSelection(0, TalvexInstrument::GetFactoryId()));
        // The real probe: COM1 is the simulator's line, the rest is whatever this machine has.
        model = std::make_unique<QMTEinstellungModel>(&controller);
    }
    // The order matters: the model works through the controller and goes first, then the manager
    // hangs up while the simulator can still answer, and the simulator stops last. The runner is
    // null if a test ended before calling Start.
    void TearDown() override {
        model.reset();
        manager.Disconnect();
        if (runner) runner->Stop();
    }

    // A failed ASSERT leaves this helper but not the test that called it, so callers check
    // IsConnected themselves before they go on.
    void SearchCom1At9600() {
        const auto& ports = model->GetPorts();
        auto com1 = std::find_if(ports.begin(), ports.end(), [](const SetupPortEntry& e) { return e.text == "COM1"; });
        ASSERT_NE(com1, ports.end());
        // The model takes list positions, not names: if COM1 is the third entry, the iterator
        // difference gives 2.
        model->SelectPort(static_cast<int>(com1 - ports.begin()));
        const auto& rates = model->GetBaudRates();
        model->SelectBaud(static_cast<int>(std::find(rates.begin(), rates.end(), "9600") - rates.begin()));
        model->Search();
    }

    // Copies the list inside With, so the caller can go through it after the callback has
    // returned.
    std::vector<std::string> Commands() {
        std::vector<std::string> commands;
        runner->With([&](qmtsim::QMTSimulator& sim) { commands = sim.Commands(); });
        return commands;
    }
    // Called right before a step, so that Commands afterwards holds what that step sent and not
    // the search before it.
    void ClearCommands() {
        runner->With([](qmtsim::QMTSimulator& sim) { sim.ClearCommands(); });
    }
    void Queue(const std::string& raw) {
        runner->With([&](qmtsim::QMTSimulator& sim) { sim.QueueReply(raw); });
    }
    // Profiler replies in the order the Talvex dialog asks: status twice for
    // the model (switch, support), then status and the two texts for the view.
    void QueueProfiler(char status) {
        // The status is a character and goes in as its code: '8' becomes the byte 0x38, not 0x08.
        const std::string state = ":CB10" + qmtsim::Hex({static_cast<uint8_t>(status)}) + "\r\n";
        Queue(state);
        Queue(state);
        Queue(state);
        // The first byte is the length of the text after it, 5 for Prof1 and 3 for Inf below, so a
        // changed text needs its length changed too.
        Queue(":CB50" + qmtsim::Hex({5, 'P', 'r', 'o', 'f', '1'}) + "\r\n");
        Queue(":CB40" + qmtsim::Hex({3, 'I', 'n', 'f'}) + "\r\n");
    }

    // Ticks the speed box, closes the dialog (which stores the rate in use),
    // then clears the box: control code 39 brings both back to 9600.
    void SwitchSpeedUpAndDown(const std::string& up, unsigned rate) {
        SearchCom1At9600();
        ASSERT_TRUE(controller.IsConnected());
        for (bool on : {true, false}) {
            SCOPED_TRACE(on ? "up" : "down");
            // Each pass must start from an empty list, or the count of 1 below would also see
            // commands from the pass before.
            ClearCommands();
            model->SetMaxSpeed(on);
            const std::vector<std::string> commands = Commands();
            // The last two digits are the control code in hex: 27 is 2 * 16 + 7 = 39.
            const std::string code = on ? up : ";4D27";
            EXPECT_EQ(std::count(commands.begin(), commands.end(), code), 1) << code;
            EXPECT_TRUE(controller.IsConnected()) << "the port followed the instrument";
            // The braces make a list with one element, so the parameters must hold the rate in use
            // and no others.
            EXPECT_EQ(manager.GetConnectionParameters().GetBaudRates(), std::vector<unsigned>{on ? rate : 9600});
            EXPECT_EQ(manager.IsAtMaxSpeed(), on);
            EXPECT_EQ(sandbox.UserKey("Port", "MaxSpeed"), on ? "1" : "0");
            // MaxSpeed is checked before Close and Baudrate after it, because ticking the box
            // stores the first and closing the dialog the second. The model stays usable after
            // Close, which the second pass relies on.
            model->Close();
            EXPECT_EQ(sandbox.UserKey("Settings", "Baudrate"), std::to_string(on ? rate : 9600));
        }
    }

    // The sandbox comes first so that its configuration and language files exist before the
    // manager and controller are built, and are still there when those are destroyed.
    Sandbox sandbox;
    BoxRecorder boxes;
    InstrumentManager manager;
    ConnectionController controller{&manager};
    std::unique_ptr<qmtsim::QMTSimRunner> runner;
    std::unique_ptr<QMTEinstellungModel> model;
};

TEST_F(SettingsOnSimulatorTest, SearchShowsTheInstrumentAndItsTableCalibratesAndDisconnects) {
    const qmtsim::Profile profile = qmtsim::ScanningTable();
    Start(profile);
    const auto& ports = model->GetPorts();
    auto com1 = std::find_if(ports.begin(), ports.end(), [](const SetupPortEntry& e) { return e.text == "COM1"; });
    ASSERT_NE(com1, ports.end());
    EXPECT_EQ(com1->device, runner->SlavePath());
    EXPECT_EQ(com1->note, "");

    SearchCom1At9600();
    ASSERT_TRUE(controller.IsConnected());
    // Compares the first six characters, so whatever the title carries after them does not matter
    // here.
    EXPECT_EQ(model->GetInfoTitle().substr(0, 6), profile.name.substr(0, 6));
    EXPECT_EQ(model->GetSerialNumber(), std::to_string(profile.serial));
    EXPECT_TRUE(model->IsScanTableShown());
    EXPECT_EQ(model->GetScanTitle(), profile.tableModel);
    EXPECT_EQ(model->GetScanSerialNumber(), std::to_string(profile.tableSerial));
    EXPECT_EQ(model->GetHeight(), 480);
    EXPECT_TRUE(model->AreInstrumentButtonsEnabled());

    // The result arrives as a message box, which the recorder catches; the last one recorded is
    // the one from this call.
    model->Calibrate();
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Boxes().back().text, "The calibration was successful.");

    model->Disconnect();
    EXPECT_FALSE(controller.IsConnected());
    EXPECT_EQ(model->GetInfoTitle(), "?");
    EXPECT_FALSE(model->AreInstrumentButtonsEnabled());
}

TEST_F(SettingsOnSimulatorTest, CloseStoresTheTalvexChoice) {
    Start(qmtsim::Spectrophotometer());
    SearchCom1At9600();
    ASSERT_TRUE(controller.IsConnected());
    EXPECT_TRUE(model->Close());
    EXPECT_EQ(sandbox.UserKey("Settings", "Vendor"), "Talvex Brenlow");
    EXPECT_EQ(sandbox.UserKey("Settings", "Device"), "Talvex QMT");
    // Ports are stored counting from zero, so COM1 is 0.
    EXPECT_EQ(sandbox.UserKey("Settings", "Port"), "0");
    EXPECT_EQ(sandbox.UserKey("Settings", "Baudrate"), "9600");
}

TEST_F(SettingsOnSimulatorTest, ProfileSwitchGoesOutOnOkOnly) {
    Start(qmtsim::Spectrophotometer());
    SearchCom1At9600();
    ASSERT_TRUE(controller.IsConnected());
    // Keeps the commands that begin with the switch code; the dialog's status and text queries are
    // in the same list and are dropped.
    auto switches = [this] {
        std::vector<std::string> sent;
        for (const std::string& command : Commands())
            if (command.rfind(";CA11", 0) == 0) sent.push_back(command);
        return sent;
    };

    for (bool ok : {false, true}) {
        ClearCommands();
        // The replies must be waiting before the model and the view ask for them.
        QueueProfiler('8');  // profiler there, switched off
        TalvexSetupDialogModel talvex(&manager);
        TalvexSetupDialog dialog(talvex);
        dialog.GeneralUpdate();
        auto* box = Child<QCheckBox>(&dialog, "profilerBox");
        ASSERT_TRUE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
        box->click();
        // The answer to the switch is queued for OK alone. On Cancel no switch goes out, so it
        // would be left over and answer some later request.
        if (ok) Queue(":CB1101\r\n");
        Child<QPushButton>(&dialog, ok ? "okButton" : "cancelButton")->click();
        EXPECT_EQ(switches(), ok ? std::vector<std::string>{";CA1101"} : std::vector<std::string>{}) << ok;
    }
}

// The speed box switches instrument and port to the model's highest rate and
// back to 9600; the stored parameters follow the rate in use, so Close
// stores it and the next start connects at it.
TEST_F(SettingsOnSimulatorTest, HighestSpeedOfASpectrophotometerIs57600) {
    Start(qmtsim::Spectrophotometer());
    // Hex 99 is 9 * 16 + 9 = 153.
    SwitchSpeedUpAndDown(";4D99", 57600);  // control code 153
}

TEST_F(SettingsOnSimulatorTest, HighestSpeedOfAStandAloneType2Is19200) {
    qmtsim::Profile standAlone = qmtsim::ScanningTable();
    // Changed before Start, which hands the profile to the simulator.
    standAlone.scanTable = false;
    Start(standAlone);
    SwitchSpeedUpAndDown(";4D28", 19200);  // control code 40
}

}  // namespace
