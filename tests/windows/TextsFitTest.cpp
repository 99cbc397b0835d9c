// Every window in every shipped language: each text is the language files'
// and fits the place the window gives it (German texts run longer).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "ConnectionController.h"
#include "ConversionInfoWindow.h"
#include "InstrumentManager.h"
#include "Language.h"
#include "Logo.h"
#include "MyWorkWindow.h"
#include "QMTEinstellung.h"
#include "SearchProgressWindow.h"
#include "TalvexSetupDialog.h"
#include "TalvexSetupDialogModel.h"
#include "WaitVisualizer.h"
#include "WindowsTestKit.h"

using namespace windowstest;

namespace {

// The texts that do not fit in the window's controls, one line each.
std::vector<std::string> TextsThatDoNotFit(QWidget* window) {
    std::vector<std::string> cut;
    // Notes a control that is narrower than its text needs. Empty texts and controls the window
    // would not show are skipped.
    auto check = [&](QWidget* w, const QString& text, int needed) {
        if (text.isEmpty() || !w->isVisibleTo(window)) return;
        if (w->width() < needed)
            cut.push_back(w->objectName().toStdString() + " \"" + text.toStdString() + "\": " +
                          std::to_string(w->width()) + " < " + std::to_string(needed));
    };
    // Texts side by side must not run into each other either.
    std::vector<QWidget*> texts;
    // Collects the labels and buttons that carry text, for the overlap check below.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) texts.push_back(w);
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) texts.push_back(w);
    }
    // Compares each pair once. A geometry is relative to the parent widget, so two rectangles can
    // be compared only if they share the same parent.
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            if (texts[i]->parentWidget() == texts[j]->parentWidget() &&
                texts[i]->geometry().intersects(texts[j]->geometry()))
                cut.push_back(texts[i]->objectName().toStdString() + " overlaps " + texts[j]->objectName().toStdString());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // A label with word wrap can continue on the next line, and a picture has no text to
            // cut, so neither is measured.
            if (!label->wordWrap() && label->pixmap().isNull()) check(label, label->text(), label->sizeHint().width());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // The size hint of a button includes its frame or tick box, not just the text.
            check(button, button->text(), button->sizeHint().width());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            // The title gets 20 pixels on top of its own width: one of 130 pixels needs a group at
            // least 150 wide.
            check(group, group->title(), group->fontMetrics().horizontalAdvance(group->title()) + 20);
        }
    }
    return cut;
}

// The parameter is the country code of the language under test, and each test runs once per code.
class TextsFitTest : public ::testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override {
        // Sandbox has already loaded language 1 at this point, so the switch has to come here,
        // after the members are built and before a test creates its window.
        ASSERT_TRUE(Language::SetLanguageByCountryCode(GetParam()));
        world.hasTunevia = true;
        world.answer = [](unsigned short, unsigned) { return true; };
        // Written before the dialog is created, so that it can take the setting into account when
        // it lists its ports.
        sandbox.SetUserKey("Settings", "FixPorts", "4");
        manager.SelectInstrument(InstrumentSelection(0, FakeFamilies::kSpectro));
        ASSERT_TRUE(manager.TryConnect(ConnectionParameters(0, 9600), {}));
        manager.UpdateConnected();
    }
    // The language belongs to the whole process and would otherwise carry over into later tests.
    void TearDown() override { Language::SetLanguageByCountryCode(1); }

    Sandbox sandbox;
    FakeWorld world;
    FakeFamilies families{world};
    InstrumentManager manager;
    ConnectionController controller{&manager};
};

TEST_P(TextsFitTest, DeviceSettingsDialog) {
    // The empty probe keeps the machine's own ports out of the dialog.
    QMTEinstellung dialog(nullptr, &controller, [](int) { return SerialPort::PortProbe{}; });
    dialog.Refresh();
    EXPECT_EQ(TextsThatDoNotFit(&dialog), std::vector<std::string>{});
}

TEST_P(TextsFitTest, TalvexSettingsDialog) {
    TalvexSetupDialogModel model(&manager);
    TalvexSetupDialog dialog(model);
    dialog.GeneralUpdate();
    // Places the controls by the width of the translated labels; measuring before this would check
    // positions that do not belong to these texts.
    dialog.Layout();
    EXPECT_EQ(TextsThatDoNotFit(&dialog), std::vector<std::string>{});
}

TEST_P(TextsFitTest, MainWindow) {
    MyWorkWindow window(nullptr, &controller);
    // Fills in the details of the connected fake instrument, so that they are measured along with
    // the fixed texts.
    window.UpdateInfo();
    EXPECT_EQ(TextsThatDoNotFit(&window), std::vector<std::string>{});
}

TEST_P(TextsFitTest, AboutBox) {
    Logo about(nullptr);
    EXPECT_EQ(TextsThatDoNotFit(&about), std::vector<std::string>{});
}

// The windows that wait for the instrument: their Abort is the language's.
TEST_P(TextsFitTest, WaitWindows) {
    SearchProgressWindow search(nullptr);
    WaitVisualizer reading(nullptr, TextSegment("ObjectIdQMT")[0], TextSegment("ObjectIdQMT")[1]);
    // The casts give both pointers one type, which the braced list needs.
    for (QWidget* window : {static_cast<QWidget*>(&search), static_cast<QWidget*>(&reading)}) {
        EXPECT_EQ(TextsThatDoNotFit(window), std::vector<std::string>{});
        // Looks the button up by its role and not by its text, so the comparison below can fail if
        // the text is not the translated one.
        auto* abort = window->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Abort);
        EXPECT_EQ(abort->text().toStdString(), TextSegment("TXBottomBitmapButtonBar")[6]);
    }
}

TEST_P(TextsFitTest, ConversionWindow) {
    // Equal standards must show the note that nothing is converted; 0 to 2 covers the window with
    // an actual conversion.
    for (auto [from, to] : {std::pair{1, 1}, std::pair{0, 2}}) {
        ConversionInfoWindow window;
        window.SetStandards(from, to);
        EXPECT_EQ(TextsThatDoNotFit(&window), std::vector<std::string>{}) << from << " -> " << to;
        if (from == to) {
            EXPECT_EQ(window.findChild<QLabel*>("noConversion")->text().toStdString(),
                      TextSegment("ConversionInfoWindow")[1]);
            EXPECT_EQ(window.windowTitle().toStdString(), TextSegment("ConversionInfoWindow")[0]);
        }
    }
}

// A further language goes in here by its country code. It also needs a name of its own below,
// since each code other than 49 is called English and GoogleTest wants unique names.
INSTANTIATE_TEST_SUITE_P(ShippedLanguages, TextsFitTest, ::testing::Values(1, 49),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return info.param == 49 ? std::string("German") : std::string("English");
                         });

}  // namespace
