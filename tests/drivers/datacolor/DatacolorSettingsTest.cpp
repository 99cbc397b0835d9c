// The Datacolor settings dialog and device-information dialog, offscreen,
// against the simulator: what the dialog shows of the instrument, and what
// OK, Cancel and Browse send and store. The user's clicks are played from a
// timer while the dialog runs modally.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "Application.h"
#include "Config.h"
#include "DatacolorInstrument.h"
#include "DatacolorTestKit.h"
#include "ModalDialogDCIEINSTELL.h"
#include "ModalDialogDCIINFO.h"
#include "SetupDialogVisitor.h"

using namespace datacolortest;

namespace {

// Plays clicks on the settings and information dialogs and checks what follows: the commands the
// simulator received, the message boxes recorded in `boxes` and the keys stored in UserConfig.
// Most tests start the simulator, attach a driver to it, arm a script with WhenShown and only then
// call Setup, which runs the dialog modally until the script closes it. A script must therefore be
// armed before the call or click that opens its dialog. Scripts may capture the test's locals by
// reference, because they run while Setup is still on the stack.
template <typename T> T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(name);
    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions that return
    // void.
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Runs `script` on the first modal dialog of type T once it is shown (the
// serial exchanges before it also run the event loop).
template <typename T> void WhenShown(std::function<void(T*)> script, bool* shown = nullptr) {
    // On the heap because it has to outlive this call: the dialog opens later, and the timer fires
    // from whichever event loop is then running. It polls every 10 ms until a matching dialog is
    // up.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, script, shown] {
        // Another modal window on top makes the cast give null, so the script waits for its own
        // dialog. This also lets scripts for different dialog types be nested.
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the script runs, because a click in the script can start a nested event
        // loop in which this timer would fire again and repeat the script. Deletion is deferred
        // because the lambda, and the script it holds, are still running.
        timer->stop();
        timer->deleteLater();
        // Lets a test tell that its script ran. Checks inside a script that never starts would
        // otherwise pass unnoticed.
        if (shown) *shown = true;
        script(dialog);
    });
    timer->start();
}

// One value for all 36 bands, so a check on a single band tells which tile it came from.
std::vector<double> Flat(double v) { return std::vector<double>(36, v); }

// Gives each test an included tile of 90.0 in all bands and its path in the settings. No excluded
// tile is configured, so a test that needs one has to supply it.
class DatacolorSettingsTest : public ::testing::Test, public DatacolorFixture {
protected:
    void SetUp() override {
        Application::EnsureInstance();
        includedTile = WriteFile("inc.dat", TileFile(Flat(90.0)));
        // Stored before a test makes its driver, which therefore starts with this tile loaded; a
        // key written later would not be there for the driver to find.
        UserConfig::Instance().WriteKey("DATACOLOR", "WTIncPath", includedTile);
    }
    // "title|text" of every box shown.
    std::vector<std::string> Shown() {
        std::vector<std::string> out;
        for (const Box& box : boxes) out.push_back(box.title + "|" + box.text);
        return out;
    }
    // The commands after the self-description and the two status reads
    // that fill the dialog.
    std::vector<std::string> CommandsAfterFilling() {
        // Checks that the traffic begins with the six filling entries and returns the rest. It
        // counts from the first recorded command, so a test that calls Setup again has to call
        // ClearTraffic first.
        std::vector<std::string> all = simulator->Commands();
        const std::vector<std::string> filling = {"H   ****:", "*:", "S   ****:", "*:", "S   ****:", "*:"};
        EXPECT_GE(all.size(), filling.size());
        // The min keeps the iterators inside `all` when fewer than six commands came. With four
        // commands, both expectations fail and the returned list is empty instead of the test
        // reading past the end.
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + std::min(all.size(), filling.size())), filling);
        return std::vector<std::string>(all.begin() + std::min(all.size(), filling.size()), all.end());
    }
    std::string includedTile;
};

TEST_F(DatacolorSettingsTest, OkSendsTheSettingsStoresThemAndCalibratesOnYes) {
    datacolorsim::State state;
    state.aperture = 'X';
    state.uvCode = "000";
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();
    const std::string excludedTile = WriteFile("exc.DAT", TileFile(Flat(95.0)));
    // Answers the question that comes up after OK; without a Yes the calibration commands expected
    // below would not be due.
    questionAnswers = {MessageBox::Yes};

    bool shown = false;
    WhenShown<ModalDialogDCIEINSTELL>(
        [&](ModalDialogDCIEINSTELL* dialog) {
            EXPECT_EQ(Child<QLineEdit>(dialog, "includedPath")->text().toStdString(), includedTile);
            EXPECT_EQ(Child<QLineEdit>(dialog, "excludedPath")->text().toStdString(), "");
            auto* apertures = Child<QComboBox>(dialog, "apertureList");
            EXPECT_EQ(apertures->count(), 6);
            EXPECT_EQ(apertures->currentText().toStdString(), "XLAV");
            auto* filters = Child<QComboBox>(dialog, "uvFilterList");
            EXPECT_EQ(filters->currentText().toStdString(), "no filter");
            EXPECT_TRUE(Child<QRadioButton>(dialog, "reflectance")->isChecked());
            // The simulated instrument describes itself as measuring both ways.
            EXPECT_TRUE(Child<QRadioButton>(dialog, "transmission")->isEnabled());
            EXPECT_TRUE(Child<QPushButton>(dialog, "infoButton")->isVisibleTo(dialog));
            // Size and position are pinned in pixels, so a change to the dialog's layout has to be
            // matched here.
            EXPECT_EQ(dialog->geometry().size(), QSize(500, 400));
            EXPECT_EQ(Child<QPushButton>(dialog, "browseExcluded")->geometry().topLeft(), QPoint(430, 120));

            // Each choice differs from what the status reported (XLAV, no filter, reflectance), so
            // the commands and keys checked later can only come from these clicks.
            apertures->setCurrentText("SAV");
            filters->setCurrentText("420 nm");
            Child<QRadioButton>(dialog, "transmission")->click();
            Child<QLineEdit>(dialog, "excludedPath")->setText(QString::fromStdString(excludedTile));
            Child<QCheckBox>(dialog, "calibrateExcluded")->click();
            Child<QPushButton>(dialog, "okButton")->click();
        },
        &shown);
    driver->Setup();
    ASSERT_TRUE(shown);

    // Order matters: aperture, UV filter, specular component excluded, then ready, black and
    // white. SAV gives "AS", and "420 nm", index 2 in the filter list, gives "F002". The presence
    // probe "*:" follows each of these except GE.
    EXPECT_EQ(CommandsAfterFilling(),
              (std::vector<std::string>{"AS  ****:", "*:", "F002****:", "*:", "GE  ****:", "R  \xFF****:", "*:",
                                        "B2R ****:", "*:", "W2R ****:", "*:"}));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"T4 T6|T7", "|T12", "|T13", "|T14"}));
    EXPECT_EQ(UserConfig::Instance().ReadKey("DATACOLOR", "TransmissionMode"), "TRUE");
    EXPECT_EQ(UserConfig::Instance().ReadKey("DATACOLOR", "WTExcPath"), excludedTile);
    EXPECT_TRUE(driver->IsExcludedTileLoaded());
    // True selects the excluded tile: 95.0 is the value in exc.DAT, while the included tile would
    // give 90.0.
    EXPECT_DOUBLE_EQ(driver->GetReferenceWhite(true)[10], 95.0);
    EXPECT_TRUE(driver->IsExcludedCalibrated());
    // The running driver keeps measuring in reflectance until it is made anew.
    EXPECT_FALSE(driver->IsTransmissionMode());
    // A newly made driver reads the stored TransmissionMode key, so the new mode shows here.
    EXPECT_TRUE(DataColor().IsTransmissionMode());
}

TEST_F(DatacolorSettingsTest, CancelSendsAndStoresNothing) {
    StartSimulator();
    std::unique_ptr<DataColor> driver = AttachedDriver();
    WhenShown<ModalDialogDCIEINSTELL>([](ModalDialogDCIEINSTELL* dialog) {
        // Changes are made before Cancel so that anything wrongly sent or stored would show up
        // below.
        Child<QCheckBox>(dialog, "calibrateIncluded")->click();
        Child<QRadioButton>(dialog, "transmission")->click();
        Child<QPushButton>(dialog, "cancelButton")->click();
    });
    driver->Setup();
    EXPECT_TRUE(CommandsAfterFilling().empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(UserConfig::Instance().ReadKey("DATACOLOR", "TransmissionMode", "<none>"), "<none>");
}

TEST_F(DatacolorSettingsTest, OkWithNeitherFileThereKeepsTheDialogOpen) {
    StartSimulator();
    std::unique_ptr<DataColor> driver = AttachedDriver();
    bool stillOpen = false;
    WhenShown<ModalDialogDCIEINSTELL>([&](ModalDialogDCIEINSTELL* dialog) {
        Child<QLineEdit>(dialog, "includedPath")->setText(QString::fromStdString(sandbox.Dir().File("a.dat")));
        Child<QLineEdit>(dialog, "excludedPath")->setText(QString::fromStdString(sandbox.Dir().File("b.dat")));
        Child<QPushButton>(dialog, "okButton")->click();
        // Read straight after the click, while the script still runs: the first OK reported both
        // missing files and must not have closed the dialog.
        stillOpen = dialog->isVisible();
        // One file there is enough; the other is the reader's to report.
        Child<QLineEdit>(dialog, "includedPath")->setText(QString::fromStdString(includedTile));
        Child<QPushButton>(dialog, "okButton")->click();
    });
    driver->Setup();
    EXPECT_TRUE(stillOpen);
    const std::string missing = sandbox.Dir().File("b.dat");
    // The first two boxes come from the first OK. The third comes after the second OK, when the
    // driver tries to read the excluded file that is still missing.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"File not found|White-tile file with spec. included does not exist",
                                                 "File not found|White-tile file with spec. excluded does not exist",
                                                 "T0|T1 " + missing}));
    EXPECT_FALSE(driver->IsExcludedTileLoaded());
    // A path whose file could not be read is not stored.
    EXPECT_EQ(UserConfig::Instance().ReadKey("DATACOLOR", "WTExcPath", "<none>"), "<none>");
}

TEST_F(DatacolorSettingsTest, AperturesOfTheStatusAndRefusedSettings) {
    datacolorsim::State state;
    state.aperture = 'M';
    state.uvCode = "003";
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();
    // Two forms of refusal: a bare "?" for the aperture, and an answer that echoes the command but
    // carries a refusal for the filter. Only the second is followed by a presence probe in the
    // commands expected below.
    simulator->Override("AM  ****:", sim::Say("?\r\n"));
    simulator->Override("F003****:", sim::Say("*F003****: refused\r\n"));
    WhenShown<ModalDialogDCIEINSTELL>([](ModalDialogDCIEINSTELL* dialog) {
        EXPECT_EQ(Child<QComboBox>(dialog, "apertureList")->currentText().toStdString(), "MAV");
        EXPECT_EQ(Child<QComboBox>(dialog, "uvFilterList")->currentText().toStdString(), "460 nm");
        Child<QPushButton>(dialog, "okButton")->click();
    });
    driver->Setup();
    EXPECT_EQ(CommandsAfterFilling(), (std::vector<std::string>{"AM  ****:", "F003****:", "*:"}));
    // Then the excluded tile, never loaded, is read from its empty path.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"T21|T23:MAV", "T22|T23:460 nm", "T0|T1 "}));

    // A status that names no aperture or no UV filter selects none, and OK
    // sends no command for it.
    simulator->ClearOverrides();
    // Aperture '?' and UV code "999" are the values that match nothing. The cases cover each of
    // them alone and both together, where nothing at all may be sent after filling.
    const struct {
        char aperture;
        const char* uvCode;
        std::vector<std::string> sent;
    } cases[] = {
        {'?', "003", {"F003****:", "*:"}},
        {'X', "999", {"AX  ****:", "*:"}},
        {'?', "999", {}},
    };
    for (const auto& c : cases) {
        // The same driver is used for each case, so the new state must be set before Setup reads
        // the status, and the old traffic dropped before CommandsAfterFilling counts from the
        // start.
        state.aperture = c.aperture;
        state.uvCode = c.uvCode;
        simulator->SetState(state);
        ClearTraffic();
        WhenShown<ModalDialogDCIEINSTELL>([&c](ModalDialogDCIEINSTELL* dialog) {
            // Comparing two booleans checks both directions: no selection for an unknown letter,
            // and a selection for a known one.
            EXPECT_EQ(Child<QComboBox>(dialog, "apertureList")->currentIndex() == -1, c.aperture == '?');
            // The std::string makes this a comparison of text; two const char pointers would be
            // compared by address.
            EXPECT_EQ(Child<QComboBox>(dialog, "uvFilterList")->currentIndex() == -1, c.uvCode == std::string("999"));
            Child<QPushButton>(dialog, "okButton")->click();
        });
        driver->Setup();
        EXPECT_EQ(CommandsAfterFilling(), c.sent) << c.aperture << c.uvCode;
    }
}

TEST_F(DatacolorSettingsTest, APathOnlyRecasedIsNotReadAgain) {
    StartSimulator();
    std::unique_ptr<DataColor> driver = AttachedDriver();
    ASSERT_TRUE(driver->IsIncludedTileLoaded());
    std::string recased = includedTile;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for non-ASCII path bytes.
    for (char& c : recased) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(recased, includedTile);
    WhenShown<ModalDialogDCIEINSTELL>([&](ModalDialogDCIEINSTELL* dialog) {
        Child<QLineEdit>(dialog, "includedPath")->setText(QString::fromStdString(recased));
        // Points at a tile file that exists, because an empty excluded path would bring up a read
        // error and spoil the check that no box was shown.
        Child<QLineEdit>(dialog, "excludedPath")->setText(QString::fromStdString(includedTile));
        Child<QPushButton>(dialog, "okButton")->click();
    });
    driver->Setup();
    // The recased path names no file here; reading it would have said so.
    EXPECT_TRUE(boxes.empty());
    // The driver keeps the original spelling, not the recased one.
    EXPECT_EQ(driver->GetIncludedTilePath(), includedTile);
}

TEST_F(DatacolorSettingsTest, BrowseOffersWhiteTileFilesInAnyLetterCase) {
    StartSimulator();
    std::unique_ptr<DataColor> driver = AttachedDriver();
    // Only the names matter here: the script ends with Cancel, so the contents "x" are not read as
    // a tile.
    const std::string upper = WriteFile("A.DAT", "x");
    WriteFile("b.dat", "x");
    WriteFile("c.txt", "x");
    // inc.dat comes from SetUp. A.DAT must match the pattern too, and c.txt must not.
    EXPECT_EQ(QDir(QString::fromStdString(sandbox.Dir().Path()))
                  .entryList({ModalDialogDCIEINSTELL::kWhiteTileFilter}, QDir::Files, QDir::Name),
              (QStringList{"A.DAT", "b.dat", "inc.dat"}));

    WhenShown<ModalDialogDCIEINSTELL>([&](ModalDialogDCIEINSTELL* dialog) {
        // Armed before the Browse click, which does not return until the file dialog is closed.
        WhenShown<QFileDialog>([&](QFileDialog* files) {
            EXPECT_EQ(files->nameFilters().size(), 2);
            EXPECT_TRUE(files->nameFilters().front().contains(ModalDialogDCIEINSTELL::kWhiteTileFilter));
            files->selectFile(QString::fromStdString(upper));
            // accept is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own accept still runs.
            static_cast<QDialog*>(files)->accept();
        });
        Child<QPushButton>(dialog, "browseExcluded")->click();
        EXPECT_EQ(Child<QLineEdit>(dialog, "excludedPath")->text().toStdString(), upper);
        // A cancelled file dialog leaves the path.
        WhenShown<QFileDialog>([](QFileDialog* files) { files->reject(); });
        Child<QPushButton>(dialog, "browseExcluded")->click();
        EXPECT_EQ(Child<QLineEdit>(dialog, "excludedPath")->text().toStdString(), upper);
        Child<QPushButton>(dialog, "cancelButton")->click();
    });
    driver->Setup();
}

TEST_F(DatacolorSettingsTest, DeviceInformation) {
    DataColor driver;
    // Not read yet: every value "??".
    {
        ModalDialogDCIINFO info(nullptr, &driver);
        for (int row = 1; row <= 16; ++row) EXPECT_EQ(info.GetValue(row), "??") << row;
    }
    // A reference into the driver, so parsing into it changes what a dialog made for this driver
    // shows.
    DatacolorDeviceInfo& record = driver.GetDeviceInfo();
    // Specular port, UV filter, steps, view area, USAV SAV LAV XLAV, variable
    // aperture and its steps, reflection/transmission, trigger/button, start,
    // band width, bands, diodes, four kept fields, protocol level, detection,
    // automeasure.
    const std::string line = std::string("A") + "M" + "004" + "S" + "YNNY" + "Y" + "012" + "B" + "B" + "400" + "10" +
                             "31" + "024" + "A" + "01" + "02" + "0" + "9" + "Y" + "X";
    // The shortest line that parses: the last field is character 34, and a line of 34 characters
    // is refused.
    ASSERT_EQ(line.size(), 35u);
    ASSERT_TRUE(datacolor::ParseDeviceInfo(record, line));
    // Set by hand because the name is not part of the line, and ParseDeviceInfo leaves it alone.
    record.deviceName = "SpectraFlash 600";
    ModalDialogDCIINFO info(nullptr, &driver);
    // Traced from the line: "YNNY" keeps USAV and XLAV, each followed by a space; the first "B"
    // gives both measuring ways and the second both trigger and button; "10" and "31" share one
    // row as band width and band count.
    const std::vector<std::string> want = {"SpectraFlash 600", "automatic", "manual", "4", "no detetction",
                                           "USAV XLAV ", "Yes", "12", "Reflection / Transmission",
                                           "Remote / Feature", "400", "10 / 31", "24", "9", "Yes", "Yes"};
    // Rows count from 1, the vector from 0.
    for (int row = 1; row <= 16; ++row) EXPECT_EQ(info.GetValue(row), want[static_cast<size_t>(row - 1)]) << row;
    // 5 is the mode that the letter W parses to; 6 is what an unknown letter gives, and it has no
    // text.
    EXPECT_EQ(ModalDialogDCIINFO::GetControlModeText(5), "manual / no detection");
    EXPECT_EQ(ModalDialogDCIINFO::GetControlModeText(6), "");
}

TEST_F(DatacolorSettingsTest, InfoAndMeasuringModeFollowTheSelfDescription) {
    datacolorsim::State state;
    // The R at character 14 is what limits it to reflection; a B there stands for both ways.
    state.deviceInfo = "AMa04NYYYYN000RT40010310240A010209Y";  // reflection only
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();
    bool infoShown = false;
    WhenShown<ModalDialogDCIEINSTELL>([&](ModalDialogDCIEINSTELL* dialog) {
        // With a single way of measuring there is nothing to choose, so both buttons are disabled,
        // not just the unsupported one.
        EXPECT_FALSE(Child<QRadioButton>(dialog, "transmission")->isEnabled());
        EXPECT_FALSE(Child<QRadioButton>(dialog, "reflectance")->isEnabled());
        // Armed before the Info click, which blocks until the inner script presses OK.
        WhenShown<ModalDialogDCIINFO>(
            [](ModalDialogDCIINFO* info) {
                EXPECT_EQ(info->GetValue(9), "Reflection / trans. not supp.");
                Child<QPushButton>(info, "okButton")->click();
            },
            &infoShown);
        Child<QPushButton>(dialog, "infoButton")->click();
        Child<QPushButton>(dialog, "cancelButton")->click();
    });
    driver->Setup();
    EXPECT_TRUE(infoShown);

    // An instrument without a self-description: no Info, no choice of mode.
    simulator->Override("H   ****:", sim::Say("?\r\n"));
    WhenShown<ModalDialogDCIEINSTELL>([](ModalDialogDCIEINSTELL* dialog) {
        EXPECT_FALSE(Child<QPushButton>(dialog, "infoButton")->isVisibleTo(dialog));
        EXPECT_FALSE(Child<QRadioButton>(dialog, "transmission")->isEnabled());
        Child<QPushButton>(dialog, "cancelButton")->click();
    });
    driver->Setup();
    // Each Setup asks for the self-description again, so a refused answer clears the valid mark
    // left by the first one.
    EXPECT_FALSE(driver->GetDeviceInfo().valid);
}

// The setup button of the device settings dialog reaches the dialog through
// the instrument's visitor; unattended, nothing opens and nothing is sent.
TEST_F(DatacolorSettingsTest, TheVisitorOpensItAndUnattendedSkipsIt) {
    StartSimulator();
    DatacolorInstrument instrument;
    ASSERT_TRUE(instrument.Connect(ConnectionParameters(0, 9600), {}));
    bool shown = false;
    WhenShown<ModalDialogDCIEINSTELL>(
        [](ModalDialogDCIEINSTELL* dialog) { Child<QPushButton>(dialog, "cancelButton")->click(); }, &shown);
    SetupDialogVisitor visitor(nullptr);
    instrument.Accept(visitor);
    EXPECT_TRUE(shown);

    ::setenv("VIREON_UNATTENDED", "1", 1);
    // Drops the commands of Connect and of the first dialog, so the list checked at the end holds
    // only what the unattended call sent.
    ClearTraffic();
    // The same visitor as before: the variable takes effect although it was set after the visitor
    // was made. It is unset again before the last check so that it does not carry over into later
    // tests of this process.
    instrument.Accept(visitor);
    ::unsetenv("VIREON_UNATTENDED");
    EXPECT_TRUE(simulator->Commands().empty());
}

}  // namespace
