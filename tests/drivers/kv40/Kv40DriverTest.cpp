// The older KV40 driver against the KV40 simulator on a pseudo-terminal: the
// port opened only around each operation, the writes one by one, the
// instrument's errors and warnings shown, the plain-mean bands, the
// not-calibrated path of a measurement, the settings branches and both
// dialogs on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "KV40Protocol.h"
#include "KV40Settings.h"
#include "KV40TestKit.h"
#include "Kv40.h"
#include "MeasurementConverter.h"
#include "SerialPort.h"

namespace {

const char* const kTexts =
    "[Brenlow]\n0 = Not calibrated.\n2 = Place on tile.\n6 = \"Error: \"\n7 = \"Warning: \"\n9 = Ready.\n"
    "10 = Not ready.\n11 = Calibrate?\n13 = No answer.\n";

class Kv40Test : public KV40Fixture {
protected:
    Kv40Test() : KV40Fixture(kTexts) {}
    void TearDown() override {
        driver.reset();
        KV40Fixture::TearDown();
    }
    // Opens the driver, then forgets what that sent.
    void Opened() {
        ASSERT_TRUE(driver->Open(0, 9600));
        Forget();
    }
    // Nobody holds the port between operations.
    bool PortFree() { return SerialPort::ProbePort(0).State == SerialPort::PortState::Present; }
    std::vector<float> Spectrum() {
        float values[36];
        driver->GetSpectrum(values);
        return std::vector<float>(values, values + 36);
    }

    std::unique_ptr<Kv40> driver = std::make_unique<Kv40>();
};

TEST_F(Kv40Test, IdentityIsFixed) {
    EXPECT_EQ(driver->GetDeviceName(), "Kv40");
    EXPECT_EQ(driver->GetSWVersion(), "1.0");
    EXPECT_EQ(driver->GetSerialNumber(), "");
    EXPECT_EQ(driver->GetVendor(), "Ostelkirk");
    EXPECT_EQ(driver->GetDeviceType(), 32);
    EXPECT_EQ(driver->GetFilter(), 1);
    EXPECT_TRUE(driver->Initialize());
    // Nothing opened: no operation reaches an instrument.
    EXPECT_FALSE(driver->IsConnected());
    EXPECT_FALSE(driver->ExecMeasurement());
    EXPECT_EQ(simulator.Line().Received(), "");
}

TEST_F(Kv40Test, OpensOnlyAt9600WithAnInstrumentThatAnswers) {
    EXPECT_FALSE(driver->Open(0, 19200));
    EXPECT_EQ(simulator.Line().Received(), "");
    ASSERT_TRUE(driver->Open(0, 9600));
    EXPECT_EQ(simulator.Line().Received(), ENQ);
    EXPECT_EQ(simulator.Line().GetLineSettings().baud, 9600);
    EXPECT_FALSE(simulator.Line().GetLineSettings().xonXoff);
    EXPECT_TRUE(PortFree());
    // Bytes that came while the port was closed are no answer to the probe.
    simulator.Line().Send("\x06\x06x");
    ASSERT_TRUE(simulator.Line().WaitSent(1000));
    simulator.SetAliveAnswer('x');
    EXPECT_FALSE(driver->IsConnected());
    EXPECT_FALSE(driver->Open(0, 9600));
    EXPECT_FALSE(driver->IsConnected());
    // A port that cannot be opened is a failed open, not an exception.
    UserConfig::Instance().WriteKey("SerialDevices", "COM1", dir.File("no-such-device"));
    EXPECT_FALSE(driver->Open(0, 9600));
}

TEST_F(Kv40Test, EachOperationOpensThePortWritesPieceByPieceAndClosesIt) {
    Opened();
    EXPECT_TRUE(driver->IsConnected());
    EXPECT_TRUE(PortFree());
    EXPECT_TRUE(driver->CheckState());
    EXPECT_TRUE(PortFree());
    EXPECT_TRUE(driver->SetTrigger(true));
    EXPECT_TRUE(driver->SetTrigger(false));
    EXPECT_TRUE(PortFree());
    simulator.SetLevel(0.5);
    EXPECT_TRUE(driver->ExecMeasurement());
    EXPECT_TRUE(PortFree());
    EXPECT_EQ(simulator.Line().Received(), ENQ + ESC + "F" + ESC + "A1" + DC1 + ESC + "A0" + DC1 + ENQ + ESC + "F" +
                                               ESC + "M0" + DC1 + ESC + "B");
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F", "A1", "A0", "ENQ", "F", "M0", "B"}));
    for (float v : Spectrum()) EXPECT_FLOAT_EQ(v, 0.5f);
    EXPECT_TRUE(boxes.empty());

    // ESC, the text and DC1 go out as three writes.
    const std::vector<std::string> log = testsupport::ReadLines(dir.File("QMTSER.log"));
    size_t at = testsupport::FindLogLine(log, "Serial", "WriteString: M0");
    ASSERT_NE(at, std::string::npos);
    // (The log writes control characters escaped.)
    EXPECT_NE(log[at - 1].find("WriteChar: \\x1b"), std::string::npos) << log[at - 1];
    EXPECT_NE(testsupport::FindLogLine(log, "Serial", "WriteChar: \\x11", at), std::string::npos);
}

TEST_F(Kv40Test, ErrorAndWarningRepliesAreShownNotThrown) {
    Opened();
    const struct {
        std::string command, reply;
        bool ok;
        std::vector<std::string> boxes;
    } cases[] = {
        {"M0", "XER 01\r", false, {"Error: XER 01"}},
        {"M0", "YER 02\rM\r", true, {"Warning: YER 02"}},
        {"M0", "YER 02\rYER 03\rXER 04\r", false, {"Warning: YER 02", "Warning: YER 03", "Error: XER 04"}},
        {"M0", "YER 02\r", false, {"Warning: YER 02"}},  // the line after it never comes
        {"M0", "Q\r", false, {}},
        {"F", "XER 05\r", false, {"Error: XER 05"}},
    };
    for (const auto& c : cases) {
        boxes.clear();
        simulator.QueueReply(c.command, c.reply);
        EXPECT_EQ(driver->ExecMeasurement(), c.ok) << c.reply;
        EXPECT_EQ(BoxTexts(), c.boxes) << c.reply;
        EXPECT_TRUE(PortFree());
    }
}

TEST_F(Kv40Test, BandsArePlainMeansAndAShortBlockMeasuresNothing) {
    Opened();
    std::vector<uint16_t> raw(401);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(10 * i);
    raw[60] = 0x8000;  // beyond the range: 0
    simulator.SetRawValues(raw);
    ASSERT_TRUE(driver->ExecMeasurement());
    const std::vector<float> spectrum = Spectrum();
    EXPECT_FLOAT_EQ(spectrum[0], 0.05f);                   // 375..385 nm around 0.050
    EXPECT_FLOAT_EQ(spectrum[1], (0.66f - 0.06f) / 11);    // 385..395 nm, the 0.060 read as 0
    EXPECT_FLOAT_EQ(spectrum[35], 0.3975f);                // only 725..730 nm
    simulator.SetFetchBytes(801);
    simulator.SetLevel(0.9);
    EXPECT_FALSE(driver->ExecMeasurement());
    EXPECT_FLOAT_EQ(Spectrum()[0], 0.05f);
}

// The block as a 9600-baud line hands it over, a byte a millisecond: it
// takes most of a second, well within the fetch's time-out.
TEST_F(Kv40Test, BlockTrickledAtTheLinesPaceIsMeasured) {
    Opened();
    simulator.SetLevel(0.5);
    simulator.Line().SetPaced(true);
    EXPECT_TRUE(driver->ExecMeasurement());
    EXPECT_FLOAT_EQ(Spectrum()[0], 0.5f);
}

TEST_F(Kv40Test, NotCalibratedCalibratesFirst) {
    simulator.SetCalibrated(false);
    Opened();
    EXPECT_FALSE(driver->CheckState());
    simulator.ClearCommands();
    EXPECT_TRUE(driver->ExecMeasurement());
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F", "ENQ", "F", "K", "M0", "B"}));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Not calibrated.", "Place on tile."}));
    // A calibration that fails ends the measurement.
    simulator.SetCalibrated(false);
    simulator.QueueReply("K", "XER 01\r");
    simulator.ClearCommands();
    EXPECT_FALSE(driver->ExecMeasurement());
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F", "ENQ", "F", "K"}));
    EXPECT_TRUE(PortFree());
}

TEST_F(Kv40Test, CtrlAndAltFetchWhatWasMeasuredAtTheInstrument) {
    Opened();
    keys = {true, true, false};
    EXPECT_TRUE(driver->ExecMeasurement());
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F", "B"}));
    // With Shift too the converter shows the measurement first.
    keys.shift = true;
    simulator.SetLevel(0.25);
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* converter = qobject_cast<MeasurementConverter*>(QApplication::activeModalWidget());
        shown = converter != nullptr;
        if (converter) converter->accept();
    });
    EXPECT_TRUE(driver->ExecMeasurement());
    EXPECT_TRUE(shown);
    EXPECT_FLOAT_EQ(Spectrum()[0], 0.25f);
}

TEST_F(Kv40Test, TimeOutsOfTheOlderDriver) {
    Opened();
    // The measurement may take up to 10 s (the KV40 instrument gives up after
    // 3.1 s), the state query only 0.5 s; replies in pieces are put together.
    simulator.SetReplyDelay("M0", 3500);
    simulator.SetSplit(3, 100);
    simulator.SetLevel(0.5);
    EXPECT_TRUE(driver->ExecMeasurement());
    EXPECT_FLOAT_EQ(Spectrum()[0], 0.5f);
    // A state later than 0.5 s is no state: the measurement calibrates first.
    simulator.SetReplyDelay("M0", 0);
    simulator.SetReplyDelay("F", 900);
    Forget();
    driver->ExecMeasurement();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front().text, "Not calibrated.");
}

// An unanswered state query is a state other than "ready to measure": the
// measurement calibrates first, and a calibration goes on after it.
TEST_F(Kv40Test, AnUnansweredStateQueryIsNotReady) {
    Opened();
    simulator.QueueReply("F", "");
    EXPECT_TRUE(driver->ExecMeasurement());
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F", "ENQ", "F", "K", "M0", "B"}));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Not calibrated.", "Place on tile."}));

    Forget();
    simulator.SetCalibrated(false);
    simulator.QueueReply("F", "");
    EXPECT_TRUE(driver->Calibration());
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F", "K"}));
    EXPECT_TRUE(simulator.IsCalibrated());
    EXPECT_TRUE(PortFree());
}

TEST_F(Kv40Test, SetupAsksOrOpensTheTriggerSettings) {
    Opened();
    // The question says what state the instrument is in; No sends nothing more.
    answers = {MessageBox::No};
    driver->Setup();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Ready.\n\nCalibrate?"}));
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F"}));
    // Yes calibrates.
    Forget();
    simulator.SetCalibrated(false);
    answers = {MessageBox::Yes, MessageBox::Ok};
    driver->Setup();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Not ready.\n\nCalibrate?", "Place on tile."}));
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F", "ENQ", "F", "K"}));
    EXPECT_TRUE(simulator.IsCalibrated());
    EXPECT_TRUE(PortFree());

    // Ctrl, Alt and Shift: the trigger choice, sent on OK only.
    keys = {true, true, true};
    for (const auto& [device, accept, sent] :
         {std::tuple{true, true, "A1"}, std::tuple{false, true, "A0"}, std::tuple{true, false, ""}}) {
        Forget();
        QTimer::singleShot(0, [&, device = device, accept = accept] {
            auto* settings = qobject_cast<KV40Settings*>(QApplication::activeModalWidget());
            ASSERT_NE(settings, nullptr);
            settings->SetDeviceTrigger(device);
            accept ? settings->accept() : settings->reject();
        });
        driver->Setup();
        Commands expected = {"ENQ"};
        if (*sent) expected.push_back(sent);
        EXPECT_EQ(simulator.Commands(), expected);
    }

    // An instrument that does not answer says so.
    Forget();
    simulator.Line().SetSilent(true);
    driver->Setup();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"No answer."}));
}

TEST(Kv40Dialogs, ConverterPlotsRawValuesAndBands) {
    std::array<double, 36> bands;
    bands.fill(0.75);
    MeasurementConverter converter(std::vector<double>(351, 0.25), bands);
    converter.show();
    QApplication::processEvents();
    EXPECT_EQ(converter.geometry(), QRect(20, 20, 950, 700));
    const QImage image = converter.Plot()->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QPoint raw = converter.ToPlot(555, 0.25).toPoint();
    const QPoint band = converter.ToPlot(550, 0.75).toPoint();
    EXPECT_EQ(image.pixelColor(raw), MeasurementConverter::kRawColour);
    EXPECT_EQ(image.pixelColor(band), MeasurementConverter::kBandColour);
    EXPECT_EQ(image.pixelColor(converter.ToPlot(555, 0.5).toPoint()), QColor(Qt::white));
    // The axes: 370 nm is the left edge, -0.05 the bottom.
    EXPECT_LT(converter.ToPlot(370, 0).x(), converter.ToPlot(380, 0).x());
    EXPECT_GT(converter.ToPlot(400, -0.05).y(), converter.ToPlot(400, 0).y());
    // One button, and it closes the plot.
    const QList<QPushButton*> buttons = converter.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    buttons[0]->click();
    EXPECT_FALSE(converter.isVisible());
}

TEST(Kv40Dialogs, SettingsOffersAutoAndDevice) {
    KV40Settings settings;
    settings.show();
    QApplication::processEvents();
    // OK and Cancel end it with their results.
    auto* bar = settings.findChild<QDialogButtonBox*>("buttonBar");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->button(QDialogButtonBox::Ok), nullptr);
    ASSERT_NE(bar->button(QDialogButtonBox::Cancel), nullptr);
    bar->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(settings.result(), QDialog::Rejected);
    settings.show();
    bar->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(settings.result(), QDialog::Accepted);
    const QList<QLabel*> labels = settings.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Measurement trigger:");
    EXPECT_EQ(settings.findChild<QRadioButton*>("autoTrigger")->text(), "Auto");
    EXPECT_EQ(settings.findChild<QRadioButton*>("deviceTrigger")->text(), "Device");
    EXPECT_FALSE(settings.IsDeviceTrigger());
    settings.SetDeviceTrigger(true);
    EXPECT_TRUE(settings.IsDeviceTrigger());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
