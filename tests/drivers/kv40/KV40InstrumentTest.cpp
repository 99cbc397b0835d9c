// The KV40 adapters against the KV40 simulator on a pseudo-terminal: the
// search, identity, calibration, measurement with its recalibration dialog,
// the spectrum fetch, and lines that are silent, talk nonsense or hang up.
#include <gtest/gtest.h>

#include <thread>

#include <QApplication>
#include <QListWidget>

#include "InstrumentException.h"
#include "InstrumentVisitor.h"
#include "KV40Instrument.h"
#include "KV40TestKit.h"

namespace {

// Distinct texts, so each box shows which entries it was made of.
const char* const kTexts =
    "[Brenlow]\n4 = Repeat?\n11 = Calibrate now?\n"
    "[QMTEinstellung]\n18 = Calibration failed.\n19 = Place on tile.\n31 = No cancels.\n"
    "[QMTLib]\n14 = Calibrated, measuring again.\n";

class KV40Test : public KV40Fixture {
protected:
    KV40Test() : KV40Fixture(kTexts) {}
    void TearDown() override {
        instrument.reset();
        KV40Fixture::TearDown();
    }
    bool Connect(ConnectionParameters params = ConnectionParameters(0, 9600)) {
        return instrument->Connect(params, {});
    }
    // Connects, then forgets what the search sent.
    void Connected() {
        ASSERT_TRUE(Connect());
        Forget();
    }
    MeasurementInterface& Measurement() { return instrument->GetMeasurement(); }
    int CodeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const InstrumentException& e) {
            return e.GetErrorCode();
        }
        return -1;
    }

    std::unique_ptr<KV40Instrument> instrument = std::make_unique<KV40Instrument>();
};

struct VisitRecorder : InstrumentVisitor {
    void VisitTalvex(TalvexInstrument&) override { ++other; }
    void VisitBrenlow(BrenlowInstrument&) override { ++other; }
    void VisitDatacolor(DatacolorInstrument&) override { ++other; }
    void VisitOrvana(OrvanaInstrument&) override { ++other; }
    void VisitPixora(PixoraInstrument&) override { ++other; }
    void VisitKV40(KV40Instrument&) override { ++kv40; }
    int kv40 = 0, other = 0;
};

TEST_F(KV40Test, IdentityWhetherConnectedOrNot) {
    for (bool connect : {false, true}) {
        if (connect) {
            ASSERT_TRUE(Connect());
        }
        EXPECT_EQ(instrument->GetDeviceName(), "KV40");
        EXPECT_EQ(instrument->GetSerialNumber(), "?");
        EXPECT_EQ(instrument->GetFirmwareVersion(), "1.00");
        EXPECT_EQ(instrument->GetGeometry(), 0);
        EXPECT_EQ(instrument->GetSourceStandard(Spectrum()), 2);
        EXPECT_EQ(instrument->GetTargetStandard(Spectrum()), 2);
        EXPECT_FALSE(instrument->CreateScan());
        EXPECT_FALSE(instrument->CreateTunevia());
        EXPECT_EQ(instrument->GetQMTDevice(), nullptr);
        EXPECT_FALSE(instrument->SupportsMaxSpeed());
        EXPECT_EQ(instrument->GetStatus(), connect ? 0 : 2);
    }
    EXPECT_EQ(KV40Instrument::GetFactoryId(), "KV 40");
    VisitRecorder visitor;
    instrument->Accept(visitor);
    EXPECT_EQ(visitor.kv40, 1);
    EXPECT_EQ(visitor.other, 0);
}

TEST_F(KV40Test, MeasuringConditionIsFixed) {
    Connected();
    MeasurementInterface& m = Measurement();
    EXPECT_EQ(m.GetMeasuringCondition(), MeasuringCondition());
    m.SetMeasuringCondition(MeasuringCondition());
    EXPECT_TRUE(m.SetTransmission(0));
    EXPECT_FALSE(m.SetTransmission(1));
    EXPECT_TRUE(m.SetSpecularExcluded(1));
    EXPECT_FALSE(m.SetSpecularExcluded(0));
    EXPECT_TRUE(m.SetFilter(0));
    EXPECT_FALSE(m.SetFilter(1));
    EXPECT_EQ(m.GetFilterList(), std::vector<int>{0});
    EXPECT_EQ(m.IsTransmission(), 0);
    EXPECT_EQ(m.IsSpecularExcluded(), 1);
    EXPECT_EQ(m.GetFilter(), 0);
    EXPECT_FALSE(m.IsMeasurementAvailable());
    EXPECT_FALSE(m.PollScanTableKey());
    // None of these talks to the instrument.
    EXPECT_EQ(simulator.Line().Received(), "");
}

TEST_F(KV40Test, SearchGoesThroughPortsThenRates) {
    // COM1 is silent, COM2 the instrument; every port tries its rates in list order.
    sim::Simulator silent;
    silent.SetSilent(true);
    silent.Start();
    UserConfig::Instance().WriteKey("SerialDevices", "COM1", silent.SlavePath());
    UserConfig::Instance().WriteKey("SerialDevices", "COM2", simulator.SlavePath());
    ConnectionParameters params;
    params.SetPort(1);
    params.GetPorts().insert(0);
    params.SetBaudRates({19200, 9600});
    ASSERT_TRUE(Connect(params));
    EXPECT_EQ(silent.Received(), ENQ + ENQ);
    EXPECT_EQ(simulator.Line().Received(), ENQ);
    EXPECT_EQ(simulator.Line().Sent(), "\x06");
    EXPECT_EQ(simulator.Line().GetLineSettings().baud, 19200);
    EXPECT_FALSE(simulator.Line().GetLineSettings().xonXoff);
    EXPECT_FALSE(simulator.Line().GetLineSettings().twoStopBits);
    // The parameters are the ones asked for, not the ones found.
    EXPECT_EQ(instrument->GetConnectionParameters().GetPorts(), params.GetPorts());
    EXPECT_EQ(instrument->GetConnectionParameters().GetBaudRates(), params.GetBaudRates());
    silent.Stop();
}

TEST_F(KV40Test, SearchFailures) {
    // A wrong answer to ENQ, and silence: nothing found, no port kept.
    simulator.SetAliveAnswer('x');
    EXPECT_FALSE(Connect());
    EXPECT_EQ(simulator.Line().Received(), ENQ);
    EXPECT_EQ(instrument->GetStatus(), 2);
    simulator.SetAliveAnswer('\x06');
    simulator.Line().SetSilent(true);
    EXPECT_FALSE(Connect());
    EXPECT_FALSE(instrument->IsConnected());
    // Nothing to search: no port, or no rate.
    EXPECT_FALSE(Connect(ConnectionParameters()));
    // A port that cannot be opened ends the search.
    UserConfig::Instance().WriteKey("SerialDevices", "COM1", dir.File("no-such-device"));
    try {
        Connect();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not open port");
    }
}

TEST_F(KV40Test, ConnectionStateFollowsTheLine) {
    ASSERT_TRUE(Connect());
    simulator.Line().ClearRecords();
    EXPECT_TRUE(instrument->IsConnected());
    EXPECT_EQ(instrument->GetStatus(), 0);
    EXPECT_EQ(simulator.Line().Received(), ENQ + ENQ);
    simulator.Line().SetSilent(true);
    EXPECT_EQ(instrument->GetStatus(), 2);
    simulator.Line().SetSilent(false);
    EXPECT_EQ(instrument->GetStatus(), 0);
    // Noise that came unasked is not the answer to the next probe, nor does
    // it put the probes after it out of step.
    simulator.Line().Send(sim::Simulator::Garbage());
    ASSERT_TRUE(simulator.Line().WaitSent(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(instrument->GetStatus(), 0);
    EXPECT_EQ(instrument->GetStatus(), 0);
    instrument->Disconnect();
    simulator.Line().ClearRecords();
    EXPECT_FALSE(instrument->IsConnected());
    EXPECT_EQ(instrument->GetStatus(), 2);
    EXPECT_EQ(simulator.Line().Received(), "");  // no port, nothing sent
    // The object connects again; a hang-up then counts as gone.
    ASSERT_TRUE(Connect());
    simulator.HangUp();
    EXPECT_EQ(instrument->GetStatus(), 2);
    EXPECT_EQ(CodeOf([&] { Measurement().Calibrate(); }), 4);
    EXPECT_EQ(CodeOf([&] { Measurement().GetLastMesurement(); }), 4);
    EXPECT_EQ(CodeOf([&] { Measurement().TriggerMeasurement(); }), 4);
    // A measurement that did not happen leaves nothing to fetch.
    EXPECT_EQ(CodeOf([&] { Measurement().GetLastMesurement(); }), 2);
}

TEST_F(KV40Test, CalibrateExactBytes) {
    simulator.SetCalibrated(false);  // an uncalibrated instrument may be calibrated
    Connected();
    Measurement().Calibrate();
    EXPECT_EQ(simulator.Line().Received(), ENQ + ESC + "F" + ESC + "A0" + DC1 + ESC + "K" + DC1);
    EXPECT_EQ(simulator.Line().Sent(), "\x06" "k\rA\rK\r");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Place on tile.");
    EXPECT_EQ(boxes[0].style, MessageBox::OkOnly);
    EXPECT_TRUE(simulator.IsCalibrated());
}

TEST_F(KV40Test, CalibrateReplies) {
    const struct {
        std::string command, reply;
        int code;  // -1: success
    } cases[] = {
        {"K", "YER 01\rK\r", -1},
        {"K", "YER 01\rYER 02\rK\r", -1},
        {"K", "XER 06\r", 0},
        {"K", "YER 01\rXER 06\r", 0},
        {"K", "XER 01\r", 6},
        {"K", "XER\r", 6},
        {"K", "M\r", 0},
        {"K", "YER 01\r", 4},  // the warning's line never comes
        {"F", "?\r", 6},
        {"A0", "B\r", 6},
        {"A0", "", 4},
    };
    Connected();
    for (const auto& c : cases) {
        simulator.QueueReply(c.command, c.reply);
        EXPECT_EQ(CodeOf([&] { Measurement().Calibrate(); }), c.code) << c.command << " " << c.reply;
    }
}

TEST_F(KV40Test, EndlessWarningsEnd) {
    Connected();
    std::string warnings;
    for (int i = 0; i < 40; ++i) warnings += "YER 01\r";
    simulator.QueueReply("K", warnings + "K\r");
    EXPECT_EQ(CodeOf([&] { Measurement().Calibrate(); }), 6);
}

TEST_F(KV40Test, MeasureExactBytes) {
    Connected();
    Measurement().TriggerMeasurement();
    EXPECT_EQ(simulator.Line().Received(), ENQ + ESC + "F" + ESC + "A0" + DC1 + ESC + "M0" + DC1);
    EXPECT_EQ(simulator.Line().Sent(), "\x06" "m\rA\rM\r");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(KV40Test, MeasureFailuresOtherThanCalibrationFailTheMeasurement) {
    const struct {
        std::string command, reply;
    } cases[] = {{"M0", "XER 01\r"}, {"M0", ""}, {"F", "?\r"}, {"A0", "Z\r"}};
    Connected();
    Measurement().TriggerMeasurement();
    float level = 0.2f;
    for (const auto& c : cases) {
        // The sample changes and its measurement fails: the instrument still
        // holds the block before, which is no new spectrum.
        level += 0.1f;
        simulator.SetLevel(level);
        simulator.QueueReply(c.command, c.reply);
        EXPECT_EQ(CodeOf([&] { Measurement().TriggerMeasurement(); }), 1) << c.command << " " << c.reply;
        simulator.ClearCommands();
        EXPECT_EQ(CodeOf([&] { Measurement().GetLastMesurement(); }), 2);
        EXPECT_TRUE(simulator.Commands().empty());
        Measurement().TriggerMeasurement();
        EXPECT_NEAR(Measurement().GetLastMesurement()[0], level, 1e-4);
    }
    EXPECT_TRUE(boxes.empty());
    // Without an instrument the request fails.
    simulator.Line().SetSilent(true);
    EXPECT_EQ(CodeOf([&] { Measurement().TriggerMeasurement(); }), 4);
}

TEST_F(KV40Test, RepliesWithinTheirTimeOutsCountLaterOnesFail) {
    Connected();
    // The state query waits 600 ms, the measurement 3100 ms; replies come in
    // pieces. The replies in time come well inside their bounds (a loaded,
    // sanitized run may be late by some hundred ms): the measurement's after
    // more than twice the state query's wait, so only its own longer wait
    // takes it; the late one well past its bound.
    simulator.SetSplit(2, 100);
    simulator.SetReplyDelay("F", 150);
    simulator.SetReplyDelay("M0", 1600);
    EXPECT_EQ(CodeOf([&] { Measurement().TriggerMeasurement(); }), -1);
    simulator.SetReplyDelay("F", 1000);
    EXPECT_EQ(CodeOf([&] { Measurement().TriggerMeasurement(); }), 1);
    EXPECT_EQ(CodeOf([&] { Measurement().GetLastMesurement(); }), 2);
}

TEST_F(KV40Test, MeasureNeedingCalibrationAsksAndCanBeRefused) {
    // 'k' to the state query, and an error 06 to the measurement, both ask.
    for (const bool uncalibrated : {true, false}) {
        SCOPED_TRACE(uncalibrated);
        simulator.SetCalibrated(true);
        Connected();
        if (uncalibrated)
            simulator.SetCalibrated(false);
        else
            simulator.QueueReply("M0", "YER 01\rXER 06\r");
        answers = {MessageBox::No};
        EXPECT_EQ(CodeOf([&] { Measurement().TriggerMeasurement(); }), 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Calibrate now?\nNo cancels.");
        EXPECT_EQ(boxes[0].style, MessageBox::YesNo);
        EXPECT_TRUE(boxes[0].error);
        EXPECT_EQ(simulator.Commands(), uncalibrated ? Commands({"ENQ", "F"}) : Commands({"ENQ", "F", "A0", "M0"}));
    }
}

TEST_F(KV40Test, MeasureRecalibratesAndMeasuresAgain) {
    simulator.SetCalibrated(false);
    Connected();
    // Yes; the first calibration fails and is repeated.
    simulator.QueueReply("K", "XER 01\r");
    answers = {MessageBox::Yes, MessageBox::Ok, MessageBox::Ok, MessageBox::Ok, MessageBox::Ok};
    Measurement().TriggerMeasurement();
    EXPECT_EQ(simulator.Commands(), Commands({"ENQ", "F",                     // 'k'
                                             "ENQ", "F", "A0", "K",          // XER 01
                                             "ENQ", "F", "A0", "K",          // K
                                             "ENQ", "F", "A0", "M0"}));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Calibrate now?\nNo cancels.", "Place on tile.",
                                               "Repeat?\nCalibration failed.()", "Place on tile.",
                                               "Calibrated, measuring again."}));
    EXPECT_EQ(boxes[2].style, MessageBox::OkCancel);
    // Cancel in the repeat question gives up with the calibration's failure.
    boxes.clear();
    simulator.SetCalibrated(false);
    simulator.QueueReply("K", "XER 06\r");
    answers = {MessageBox::Yes, MessageBox::Ok, MessageBox::Cancel};
    EXPECT_EQ(CodeOf([&] { Measurement().TriggerMeasurement(); }), 0);
    EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(KV40Test, FetchesAndReducesTheSpectrum) {
    Connected();
    simulator.SetLevel(0.5);
    Spectrum spectrum = Measurement().GetLastMesurement();
    for (float value : spectrum.GetValues()) EXPECT_FLOAT_EQ(value, 0.5f);
    EXPECT_EQ(simulator.Line().Received(), ESC + "B");
    EXPECT_EQ(simulator.Line().Sent().size(), 802u);

    std::vector<uint16_t> raw(401);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(20 * i);
    raw[100] = 0x8000;  // an overflow reads as 0
    simulator.SetRawValues(raw);
    spectrum = Measurement().GetLastMesurement();
    EXPECT_FLOAT_EQ(spectrum[0], 0.1f);   // 380 nm is raw index 50
    EXPECT_FLOAT_EQ(spectrum[10], 0.3f);  // 480 nm
    EXPECT_LT(spectrum[5], 0.2f);         // 430 nm lost its centre value
}

TEST_F(KV40Test, ShortOrMissingBlock) {
    Connected();
    // One byte short waits out the time-out for the rest, then refuses.
    simulator.SetFetchBytes(801);
    EXPECT_EQ(CodeOf([&] { Measurement().GetLastMesurement(); }), 6);
    simulator.SetFetchBytes(0);
    EXPECT_EQ(CodeOf([&] { Measurement().GetLastMesurement(); }), 4);
}

TEST_F(KV40Test, CtrlShiftOpensTheLogWindow) {
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(instrument->GetLogWindow());
    keys = {true, false, true};
    ASSERT_TRUE(Connect());
    std::shared_ptr<LogWindow> window = instrument->GetLogWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle().toStdString(), "KV40");
    Measurement().GetLastMesurement();
    std::vector<std::string> lines;
    for (int i = 0; i < window->List()->count(); ++i) lines.push_back(window->List()->item(i)->text().toStdString());
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("Fetch last measurement"));
    EXPECT_TRUE(has("Fetched (802 bytes)"));
    EXPECT_TRUE(has("[700] 0.500, 0.500, 0.500, 0.500, "));
    EXPECT_TRUE(has("Measured values: "));
    EXPECT_TRUE(has("Converting spectrum"));
    EXPECT_TRUE(has("Spectral values: "));
    EXPECT_TRUE(has("[330] 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, "
                    "0.500, 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, 0.500, "));
    // The port's traffic is there too.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("-->") == 0; }));
    instrument->Disconnect();
    EXPECT_FALSE(instrument->GetLogWindow());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
