// The Talvex settings dialog and its model against a fake instrument with
// an embedded profiler, and the way there from the device settings dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "ConnectionController.h"
#include "InstrumentManager.h"
#include "QMTEinstellungModel.h"
#include "TalvexInstrument.h"
#include "TalvexSetupDialog.h"
#include "TalvexSetupDialogModel.h"
#include "WindowsTestKit.h"

using namespace windowstest;

namespace {

// The members depend on each other in this order: the sandbox installs the instrument tables that
// FakeFamilies adds to, the families keep a reference to the world, and the manager creates its
// instruments from those families.
class TalvexSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.hasTunevia = true;
        // Accepts any port and rate. It must be set before TryConnect, because
        // FakeInstrument::Connect calls it without checking whether it is empty.
        world.answer = [](unsigned short, unsigned) { return true; };
        manager.SelectInstrument(InstrumentSelection(0, FakeFamilies::kSpectro));
        ASSERT_TRUE(manager.TryConnect(ConnectionParameters(0, 9600), {}));
        manager.UpdateConnected();
    }

    Sandbox sandbox;
    FakeWorld world;
    FakeFamilies families{world};
    InstrumentManager manager;
};

TEST_F(TalvexSettingsTest, OnlyOkSendsAChangedSwitch) {
    // The values double as the number of clicks in the loop below: None is 0, Tick is 1 and
    // TickTwice is 2.
    enum Click { None, Tick, TickTwice };
    struct Case {
        const char* name;
        bool enabledBefore;
        Click click;
        bool ok;
        // The arguments of the expected Enable calls in order; an empty list means that no call
        // may happen.
        std::vector<bool> sent;
    };
    const Case cases[] = {
        {"tick, OK", false, Tick, true, {true}},
        {"untick, OK", true, Tick, true, {false}},
        {"tick, cancel", false, Tick, false, {}},
        {"untick, cancel", true, Tick, false, {}},
        {"no change, OK", true, None, true, {}},
        {"tick and untick, OK", false, TickTwice, true, {}},
    };
    for (const Case& c : cases) {
        // The world is shared by all cases and Enable changes it, so both the switch and the
        // recorded calls are set afresh before the model reads them. For "untick, OK" the box
        // starts ticked, one click clears it, and OK must leave exactly {false}. With TickTwice
        // the box ends where it began, so OK has nothing to send.
        world.tuneviaEnabled = c.enabledBefore;
        world.enableCalls.clear();
        TalvexSetupDialogModel model(&manager);
        TalvexSetupDialog dialog(model);
        dialog.GeneralUpdate();
        auto* box = Child<QCheckBox>(&dialog, "profilerBox");
        ASSERT_TRUE(box->isEnabled()) << c.name;
        EXPECT_EQ(box->isChecked(), c.enabledBefore) << c.name;
        for (int i = 0; i < c.click; ++i) box->click();
        // Nothing reaches the instrument before the dialog ends.
        EXPECT_TRUE(world.enableCalls.empty()) << c.name;
        Child<QPushButton>(&dialog, c.ok ? "okButton" : "cancelButton")->click();
        // QDialog results: 1 is accepted, 0 is rejected.
        EXPECT_EQ(dialog.result(), c.ok ? 1 : 0) << c.name;
        EXPECT_EQ(world.enableCalls, c.sent) << c.name;
    }
}

TEST_F(TalvexSettingsTest, ProfilerThatDoesNotAnswerIsNeverWritten) {
    // The profiler object still exists here but reports that it is not supported; the next test
    // covers an instrument that has no profiler object at all.
    world.tuneviaSupported = false;
    TalvexSetupDialogModel model(&manager);
    EXPECT_FALSE(model.IsTuneviaSupported());
    EXPECT_FALSE(model.IsTuneviaEnabled());
    // Even a switch set behind the disabled box stays unsent.
    model.SetTuneviaEnabled(true);
    model.Apply();
    EXPECT_TRUE(world.enableCalls.empty());
}

TEST_F(TalvexSettingsTest, WithoutProfilerTheBoxIsDisabledAndTheRowsHidden) {
    // CreateTunevia now returns null, so the model has to cope without an interface to ask.
    world.hasTunevia = false;
    TalvexSetupDialogModel model(&manager);
    TalvexSetupDialog dialog(model);
    dialog.GeneralUpdate();
    auto* box = Child<QCheckBox>(&dialog, "profilerBox");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    // The dialog is not shown, so isVisible would be false for every child; isVisibleTo tells
    // whether the row would appear once the dialog does.
    for (const char* name : {"labelA", "valueA", "labelB", "valueB"})
        EXPECT_FALSE(Child<QLabel>(&dialog, name)->isVisibleTo(&dialog)) << name;
    EXPECT_EQ(model.GetProfileTextA(), "?");
    EXPECT_EQ(model.GetProfileTextB(), "?");
    dialog.OkHdl();
    EXPECT_TRUE(world.enableCalls.empty());
}

TEST_F(TalvexSettingsTest, DialogHasItsControlsTextsAndLayout) {
    TalvexSetupDialogModel model(&manager);
    TalvexSetupDialog dialog(model);
    dialog.GeneralUpdate();
    // Layout comes after GeneralUpdate, so the positions are computed with the texts already in
    // place.
    dialog.Layout();
    EXPECT_EQ(dialog.size(), QSize(550, 200));
    EXPECT_EQ(dialog.windowTitle(), "Instrument settings");
    EXPECT_EQ(Child<QGroupBox>(&dialog, "profilerGroup")->title(), "Embedded profiler");
    auto* box = Child<QCheckBox>(&dialog, "profilerBox");
    EXPECT_EQ(box->text(), "Use the embedded profile");
    EXPECT_EQ(box->geometry(), QRect(25, 40, 200, 20));
    // Both values come from FakeTunevia, which returns the profile texts of the world; this test
    // leaves them at their defaults.
    EXPECT_EQ(Child<QLabel>(&dialog, "valueA")->text(), "Offset");
    EXPECT_EQ(Child<QLabel>(&dialog, "valueB")->text(), "Paper white");
    EXPECT_EQ(Child<QPushButton>(&dialog, "okButton")->text(), "OK");
    EXPECT_EQ(Child<QPushButton>(&dialog, "cancelButton")->text(), "Cancel");
    EXPECT_FALSE(Child<QToolButton>(&dialog, "barButton")->isEnabled());

    // The value column and the group follow the wider label.
    auto* labelA = Child<QLabel>(&dialog, "labelA");
    auto* labelB = Child<QLabel>(&dialog, "labelB");
    EXPECT_EQ(labelA->text(), "Profile:");
    EXPECT_EQ(labelB->text(), "Profile information:");
    // The long text makes the first label the wider one, and the P then makes the second the wider
    // one, so both outcomes of the maximum are tested, as well as shrinking back.
    for (const QString& longer : {QString("A much longer label for the first profile text"), QString("P")}) {
        labelA->setText(longer);
        dialog.Layout();
        const QFontMetrics metrics(labelA->font());
        // If the wider label measures 120 pixels, w is 125: the values start at x = 150 and end at
        // 300, and the group, 305 wide from x = 12, ends at 317, which leaves 17 pixels to the
        // right of them.
        const int w = std::max(metrics.horizontalAdvance(labelA->text()), metrics.horizontalAdvance(labelB->text())) + 5;
        EXPECT_EQ(labelA->geometry(), QRect(25, 70, w, 20));
        EXPECT_EQ(Child<QLabel>(&dialog, "valueA")->geometry(), QRect(w + 25, 70, 150, 20));
        EXPECT_EQ(labelB->geometry(), QRect(25, 95, w, 20));
        EXPECT_EQ(Child<QLabel>(&dialog, "valueB")->geometry(), QRect(w + 25, 95, 150, 20));
        EXPECT_EQ(Child<QGroupBox>(&dialog, "profilerGroup")->geometry(), QRect(12, 15, w + 180, 110));
    }
}

// The setup button of the device settings dialog reaches the Talvex dialog
// through the instrument's visitor; the user ticks the box and presses OK.
TEST_F(TalvexSettingsTest, SetupButtonOpensTheDialogAndOkSwitchesTheProfile) {
    TalvexInstrument talvex;
    // Accept passes this object to the visitor, which is how the setup code learns that it deals
    // with a Talvex instrument. Without it the visitor would not be called and no dialog would
    // open.
    world.visitAs = &talvex;
    ConnectionController controller(&manager);
    // Each port gets an empty probe result, so the test does not depend on the machine's serial
    // ports.
    QMTEinstellungModel settings(&controller, [](int) { return SerialPort::PortProbe{}; });

    bool shown = false;
    // Setup blocks while the modal dialog is open, so the clicks are scheduled beforehand and run
    // from the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TalvexSetupDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves just this lambda; the flag lets the test itself check that the
        // dialog appeared.
        ASSERT_NE(dialog, nullptr);
        shown = true;
        Child<QCheckBox>(dialog, "profilerBox")->click();
        Child<QPushButton>(dialog, "okButton")->click();
    });
    settings.Setup();
    EXPECT_TRUE(shown);
    EXPECT_EQ(world.accepts, 1);
    // The switch is recorded by the fake profiler behind the manager; the talvex object merely
    // selects the dialog.
    EXPECT_EQ(world.enableCalls, std::vector<bool>{true});
}

}  // namespace
