// The filter question and the setup dialog of the T42/T72/T81/T83/QS21/QS23
// line on the offscreen platform, against the simulator on a pseudo-terminal:
// what the dialogs show, and what OK and Cancel send and store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "ColourTypes.h"
#include "Config.h"
#include "InstrumentManager.h"
#include "MeasurementInterface.h"
#include "OrvanaFilterSelection.h"
#include "OrvanaInstrument.h"
#include "OrvanaSetupDialog.h"
#include "OrvanaSetupDialogModel.h"
#include "OrvanaSimulator.h"
#include "SetupDialogVisitor.h"
#include "WindowsTestKit.h"

using namespace windowstest;

namespace {

// Takes a filter type, not the filter index that the dialogs and the instrument use. In these
// tests index 1 goes with type 2 and index 3 with type 5.
QString FilterName(int type) { return QString::fromStdString(ActualFilterClass::Name(type)); }

std::vector<QString> Entries(QComboBox* list) {
    std::vector<QString> entries;
    for (int i = 0; i < list->count(); ++i) entries.push_back(list->itemText(i));
    return entries;
}

// Runs f on the modal dialog that the next statement opens; shown tells
// whether one opened.
template <typename Dialog> void OnModal(bool& shown, std::function<void(Dialog&)> f) {
    // The zero timer fires only once an event loop runs, which is the modal dialog's own loop when
    // the next statement blocks in it. f is copied because this function has returned by then;
    // shown is held by reference, so it must still exist when the timer fires.
    QTimer::singleShot(0, [&shown, f] {
        // The cast gives null both when no modal widget is up and when it is of another type;
        // shown then keeps its value and f is not run.
        auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        shown = true;
        f(*dialog);
    });
}

// Holds the variable for the length of a scope. The destructor removes it instead of restoring an
// earlier value, which fits SetUp, where each test starts without it.
class Unattended {
public:
    Unattended() { ::setenv("VIREON_UNATTENDED", "1", 1); }
    ~Unattended() { ::unsetenv("VIREON_UNATTENDED"); }
};

class OrvanaDialogTest : public ::testing::Test {
protected:
    // A run started with the variable set would otherwise skip the dialogs that most of these
    // tests wait for.
    void SetUp() override { ::unsetenv("VIREON_UNATTENDED"); }
    void TearDown() override {
        // Disconnects while the simulator still holds the other end of the line. Tests that use no
        // simulator leave sim null.
        manager.Disconnect();
        if (sim) sim->Stop();
    }
    // Connects the model through the instrument manager, as the device
    // settings dialog finds it.
    void Connect(orvanasim::Model model) {
        sim = std::make_unique<orvanasim::OrvanaSimulator>(model);
        sim->Start();
        // The path exists only after Start, and the key must be written before TryConnect opens
        // port 0, which is looked up as COM1.
        sandbox.SetUserKey("SerialDevices", "COM1", sim->SlavePath());
        manager.SelectInstrument(InstrumentSelection(0, OrvanaInstrument::kFactoryId));
        ASSERT_TRUE(manager.TryConnect(ConnectionParameters(0, 9600), {}));
        // Drops the bytes of the connection handshake, so Received() starts with what the test
        // itself causes.
        sim->Line().ClearRecords();
    }
    // The T81 configured with exchangeable filters.
    void ConnectT81() {
        // The temporary stream is destroyed at the end of this statement, so the file is closed
        // and complete before Connect looks up the model's configuration.
        std::ofstream(sandbox.Dir().File("OrvanaDeviceConfiguration.cfg"))
            << "<OrvanaDevices><Instrument Type=\"T81\"><Geometry>Sphere</Geometry><Protocol>RCI</Protocol>"
               "<CanChangePhysicalFilter>true</CanChangePhysicalFilter></Instrument></OrvanaDevices>";
        Connect(orvanasim::T81());
    }
    // The cast to a reference throws std::bad_cast if the connected instrument is of another
    // family, so this is only for tests that connected through the simulator.
    OrvanaInstrument& Orvana() { return dynamic_cast<OrvanaInstrument&>(*manager.GetInstrument()); }
    std::string Received() { return sim->Line().Received(); }

    Sandbox sandbox;
    InstrumentManager manager;
    std::unique_ptr<orvanasim::OrvanaSimulator> sim;
};

TEST_F(OrvanaDialogTest, FilterQuestionIsADropDownClearOfTheOkButton) {
    OrvanaFilterSelectionDialog dialog(3);
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(200, 140));
    QComboBox* list = dialog.List();
    // Row and filter index part at the last entry: row 2 is index 3 and shows the name of type 5.
    EXPECT_EQ(Entries(list), (std::vector<QString> {FilterName(1), FilterName(2), FilterName(5)}));
    EXPECT_EQ(list->currentText(), FilterName(5));
    EXPECT_EQ(dialog.GetSelectedFilter(), 3);
    EXPECT_EQ(list->geometry().topLeft(), QPoint(20, 45));
    EXPECT_EQ(list->width(), 160);
    EXPECT_LT(list->geometry().bottom(), dialog.Buttons()->geometry().top());

    // Filter index 2 is not offered: nothing is selected, which reads as 0.
    OrvanaFilterSelectionDialog unoffered(2);
    EXPECT_EQ(unoffered.List()->currentIndex(), -1);
    EXPECT_EQ(unoffered.GetSelectedFilter(), 0);
}

TEST_F(OrvanaDialogTest, FilterQuestionAsksAPersonOnlyWhenOneIsThere) {
    int filter = 3;
    bool shown = false;
    // Must be queued before Execute, which does not return until the dialog has closed.
    OnModal<OrvanaFilterSelectionDialog>(shown, [](OrvanaFilterSelectionDialog& dialog) {
        dialog.List()->setCurrentIndex(1);
        dialog.findChild<QPushButton*>()->click();
    });
    OrvanaFilterSelection().Execute(filter);
    EXPECT_TRUE(shown);
    EXPECT_EQ(filter, 1);

    Unattended unattended;
    shown = false;
    // Should the question open after all, this closes it with another filter.
    OnModal<OrvanaFilterSelectionDialog>(shown, [](OrvanaFilterSelectionDialog& dialog) {
        // Row 0 stands for another filter than the preset 3, so a question that opened would show
        // up in the filter value as well as in shown.
        dialog.List()->setCurrentIndex(0);
        dialog.done(1);
    });
    filter = 3;
    OrvanaFilterSelection().Execute(filter);
    // Lets the queued timer run now, with no dialog up, so that it finds nothing. Without this the
    // check of shown would prove little, and the timer would be left holding a reference to a
    // local variable.
    QApplication::processEvents();
    EXPECT_FALSE(shown);
    EXPECT_EQ(filter, 3);
    EXPECT_TRUE(testsupport::ReadFile(sandbox.Dir().File("QMTSER.log"))
                    .find("[Orvana] Filter question skipped (unattended); keeps filter index 3") != std::string::npos);
}

TEST_F(OrvanaDialogTest, WithoutExchangeableFiltersOnlyMeasuringAtTheInstrumentIsOffered) {
    Connect(orvanasim::T42());
    // The section name carries the serial number the simulated T42 reports. The value must be
    // stored before the model is made; "0" then selects row 1, "Off".
    sandbox.SetUserKey("Orvana-4200123", "MeasureAtDevice", "0");
    OrvanaSetupDialogModel model(&manager);
    OrvanaSetupDialog dialog(model);
    dialog.Update();
    dialog.Layout();
    EXPECT_EQ(dialog.size(), QSize(410, 170));
    EXPECT_EQ(dialog.windowTitle(), "Instrument settings");
    EXPECT_EQ(Child<QGroupBox>(&dialog, "measureGroup")->title(), "Measure at the instrument");
    EXPECT_EQ(Child<QGroupBox>(&dialog, "measureGroup")->geometry(), QRect(25, 15, 360, 65));
    auto* list = Child<QComboBox>(&dialog, "measureList");
    EXPECT_EQ(Entries(list), (std::vector<QString> {"On", "Off"}));
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(list->geometry().topLeft(), QPoint(45, 40));
    // The dialog is never shown, so isVisible() would be false for each child. isVisibleTo() tells
    // whether the child would appear if the dialog were shown.
    for (const char* hidden : {"profilerGroup", "profilerBox", "filterGroup", "filterText", "filterList", "askBox"})
        EXPECT_FALSE(Child<QWidget>(&dialog, hidden)->isVisibleTo(&dialog)) << hidden;
    EXPECT_EQ(Child<QPushButton>(&dialog, "okButton")->text(), "OK");
    EXPECT_EQ(Child<QPushButton>(&dialog, "cancelButton")->text(), "Cancel");
}

TEST_F(OrvanaDialogTest, OkSendsAndStoresTheChoicesOnce) {
    ConnectT81();
    // Set before the model is made, so that the model starts from index 3 and the list from the
    // name of type 5.
    Orvana().SetPhysicalFilter(3);
    sim->Line().ClearRecords();
    OrvanaSetupDialogModel model(&manager);
    EXPECT_TRUE(model.CanChangePhysicalFilter());
    EXPECT_EQ(model.GetFilter(), 3);
    OrvanaSetupDialog dialog(model);
    dialog.Update();
    dialog.Layout();
    // The height is 100 more than the 170 without filters: the filter group's 90 plus a gap of 10.
    // The measure group ends at 15 + 65 = 80, and the filter group starts at 90.
    EXPECT_EQ(dialog.size(), QSize(410, 270));
    EXPECT_EQ(Child<QGroupBox>(&dialog, "filterGroup")->geometry(), QRect(25, 90, 360, 90));
    EXPECT_EQ(Child<QLabel>(&dialog, "filterText")->text(), "Filter in the instrument:");
    auto* filters = Child<QComboBox>(&dialog, "filterList");
    EXPECT_EQ(Entries(filters), (std::vector<QString> {FilterName(1), FilterName(2), FilterName(5)}));
    EXPECT_EQ(filters->currentText(), FilterName(5));
    EXPECT_EQ(filters->geometry().topLeft(), QPoint(147, 115));
    auto* ask = Child<QCheckBox>(&dialog, "askBox");
    EXPECT_TRUE(ask->isChecked());
    EXPECT_EQ(ask->geometry(), QRect(45, 140, 320, 20));

    bool shown = false;
    OnModal<OrvanaSetupDialog>(shown, [](OrvanaSetupDialog& d) {
        auto* measure = d.findChild<QComboBox*>("measureList");
        measure->setCurrentIndex(1);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // test emits it by hand.
        emit measure->activated(1);
        // No activated signal follows for this list: the row selected when OK is clicked has to
        // count all the same.
        d.findChild<QComboBox*>("filterList")->setCurrentIndex(1);
        d.findChild<QCheckBox*>("askBox")->click();
        d.findChild<QPushButton*>("okButton")->click();
    });
    // Making the model already caused traffic, because it asks the instrument for its model name;
    // only what Execute sends is to be compared.
    sim->Line().ClearRecords();
    EXPECT_TRUE(dialog.Execute());
    EXPECT_TRUE(shown);
    // Switching off measuring at the instrument sends 01 for parameter 20, the reverse of the "0"
    // that is stored. The exact comparison also shows that the command goes out once and that the
    // filter choice sends nothing.
    EXPECT_EQ(Received(), "0120CF\r");
    EXPECT_EQ(sandbox.UserKey("Orvana-8100321", "MeasureAtDevice"), "0");
    EXPECT_EQ(sandbox.UserKey("Orvana-8100321", "AskForFilter"), "0");
    // The setting holds the name of type 2, while the measurement reports the same filter as index
    // 1.
    EXPECT_EQ(sandbox.UserKey("Orvana-8100321", "PhysicalFilter"), ActualFilterClass::Name(2));
    EXPECT_EQ(Orvana().GetMeasurement().GetFilter(), 1);
}

TEST_F(OrvanaDialogTest, CancelSendsAndStoresNothing) {
    ConnectT81();
    OrvanaSetupDialogModel model(&manager);
    OrvanaSetupDialog dialog(model);
    bool shown = false;
    OnModal<OrvanaSetupDialog>(shown, [](OrvanaSetupDialog& d) {
        auto* measure = d.findChild<QComboBox*>("measureList");
        measure->setCurrentIndex(1);
        emit measure->activated(1);
        auto* filters = d.findChild<QComboBox*>("filterList");
        // Row 2 would give filter index 3, so a choice that slipped through Cancel would differ
        // from the 0 expected at the end.
        filters->setCurrentIndex(2);
        emit filters->activated(2);
        d.findChild<QCheckBox*>("askBox")->click();
        d.findChild<QPushButton*>("cancelButton")->click();
    });
    sim->Line().ClearRecords();
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(shown);
    EXPECT_EQ(Received(), "");
    // The keys must be absent altogether: writing back the old values on Cancel would fail too.
    for (const char* key : {"MeasureAtDevice", "AskForFilter", "PhysicalFilter"})
        EXPECT_EQ(sandbox.UserKey("Orvana-8100321", key), "<missing>") << key;
    EXPECT_EQ(Orvana().GetMeasurement().GetFilter(), 0);
}

// A family without this dialog's instrument: only the profiler switch of the
// instrument applies, and its group comes first.
TEST_F(OrvanaDialogTest, ProfilerGroupWhenTheInstrumentHasOne) {
    FakeWorld world;
    world.hasTunevia = true;
    world.answer = [](unsigned short, unsigned) { return true; };
    // The fakes refer to world, so it is declared first and is destroyed after them.
    FakeFamilies families(world);
    manager.SelectInstrument(InstrumentSelection(0, FakeFamilies::kSpectro));
    ASSERT_TRUE(manager.TryConnect(ConnectionParameters(0, 9600), {}));
    OrvanaSetupDialogModel model(&manager);
    ASSERT_TRUE(model.IsTuneviaSupported());
    OrvanaSetupDialog dialog(model);
    dialog.Update();
    dialog.Layout();
    // The height is 75 more than the 170 of the dialog with the measure group alone: a group of 65
    // plus a gap of 10.
    EXPECT_EQ(dialog.size(), QSize(410, 245));
    auto* group = Child<QGroupBox>(&dialog, "profilerGroup");
    EXPECT_TRUE(group->isVisibleTo(&dialog));
    EXPECT_EQ(group->geometry(), QRect(25, 15, 360, 65));
    auto* box = Child<QCheckBox>(&dialog, "profilerBox");
    EXPECT_FALSE(box->isChecked());
    // The click changes the model alone; the instrument gets its one enable call when OK is
    // clicked.
    box->click();
    EXPECT_TRUE(model.IsTuneviaEnabled());
    EXPECT_TRUE(world.enableCalls.empty());
    Child<QPushButton>(&dialog, "okButton")->click();
    EXPECT_EQ(world.enableCalls, std::vector<bool> {true});
    // The manager belongs to the fixture and outlives world and families, so it has to let go of
    // the fake instrument before these locals are destroyed.
    manager.Disconnect();
}

// The model outlives its dialogs: a change after one has gone reaches only
// the one still open (under AddressSanitizer a call into the closed one
// fails the test).
TEST_F(OrvanaDialogTest, ModelForgetsAClosedDialog) {
    FakeWorld world;
    world.hasTunevia = true;
    world.answer = [](unsigned short, unsigned) { return true; };
    FakeFamilies families(world);
    manager.SelectInstrument(InstrumentSelection(0, FakeFamilies::kSpectro));
    ASSERT_TRUE(manager.TryConnect(ConnectionParameters(0, 9600), {}));
    OrvanaSetupDialogModel model(&manager);
    ASSERT_TRUE(model.IsTuneviaSupported());
    { OrvanaSetupDialog closed(model); }
    OrvanaSetupDialog open(model);
    // Update is not called on the open dialog, so its box can only follow through the model's
    // notification.
    model.SetTuneviaEnabled(true);
    EXPECT_TRUE(Child<QCheckBox>(&open, "profilerBox")->isChecked());
    manager.Disconnect();
}

// The device settings dialog reaches this dialog through the visitor; an
// unattended run opens nothing.
TEST_F(OrvanaDialogTest, VisitorOpensTheDialog) {
    Connect(orvanasim::T42());
    SetupDialogVisitor visitor(&manager);
    bool shown = false;
    OnModal<OrvanaSetupDialog>(shown, [](OrvanaSetupDialog& d) { d.findChild<QPushButton*>("okButton")->click(); });
    manager.GetInstrument()->Accept(visitor);
    EXPECT_TRUE(shown);
    // SV comes from making the model, and 0020CF from OK, which sends the setting even though
    // nothing was changed. With nothing stored, measuring at the instrument counts as on.
    EXPECT_EQ(Received(), "SV\r0020CF\r");

    Unattended unattended;
    shown = false;
    // Closes the dialog as cancelled if it opens after all, so that a failure is reported instead
    // of the test hanging in the modal loop.
    OnModal<OrvanaSetupDialog>(shown, [](OrvanaSetupDialog& d) { d.done(0); });
    sim->Line().ClearRecords();
    manager.GetInstrument()->Accept(visitor);
    // Runs the queued timer while shown still exists; with no dialog open it leaves shown false.
    QApplication::processEvents();
    EXPECT_FALSE(shown);
    EXPECT_EQ(Received(), "SV\r") << "the model asks whether filters can change; nothing is set";
}

}  // namespace
