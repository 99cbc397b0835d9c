// The T71/T73/T75 driver and adapters against the simulator on a
// pseudo-terminal: the exact commands sent, identification, spectra (also
// those that arrive unasked, and in each form the firmware sends them),
// conditions, the wake-up blank. Runs a second time under a decimal-comma
// locale.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>

#include "Application.h"
#include "Config.h"
#include "InstrumentException.h"
#include "LogFile.h"
#include "OrvanaT75Instrument.h"
#include "T75Simulator.h"
#include "TestSupport.h"
#include "Ticks.h"

namespace {

class T75Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testsupport::UseEnvironmentLocale(), "");
        UserConfig::Create(dir.File("QMTSER.ini"));
        LogFile::Instance().SetPath(dir.File("QMTSER.log"));
        UserConfig::Instance().WriteKey("SerialDevices", "COM1", simulator.SlavePath());
        // A fast clock: every reading is 20 ms later, so waits pass quickly;
        // a frozen one reads the same until it is moved.
        Ticks::SetSource([this] { return frozen ? now.load() : now += 20; });
    }
    void TearDown() override {
        simulator.Stop();
        Ticks::SetSource({});
    }
    bool Connect() {
        simulator.Start();
        ConnectionParameters params(0, 9600);
        return instrument.Connect(params, {});
    }
    // Sets the clock well past the wake-up interval of the instrument.
    void Silence() { now += 31000; }

    testsupport::TempDir dir;
    sim::T75Simulator simulator;
    std::atomic<uint32_t> now{1000000};
    std::atomic<bool> frozen{false};
    OrvanaT75Instrument instrument;
};

TEST_F(T75Test, ConnectIdentifiesResetsAndReadsTheIdentity) {
    Silence();
    ASSERT_TRUE(Connect());
    // The first command after a silence wakes the instrument with a blank.
    EXPECT_EQ(simulator.Received(), " v\rp\rv\r");
    EXPECT_EQ(instrument.GetDeviceName(), "ORVANA 9");
    EXPECT_EQ(instrument.GetFirmwareVersion(), "2.10");
    EXPECT_EQ(instrument.GetSerialNumber(), "");
    EXPECT_EQ(simulator.GetLineSettings().baud, 9600);
    // Initialize cleared the identification; the next probe asks once.
    EXPECT_TRUE(instrument.IsConnected());
    EXPECT_TRUE(instrument.IsConnected());
    EXPECT_EQ(simulator.Received(), " v\rp\rv\rv\r");
    EXPECT_EQ(instrument.GetStatus(), 0);
    EXPECT_EQ(instrument.GetConnectionParameters().GetPorts(), std::set<unsigned short>{0});
}

TEST_F(T75Test, AnotherInstrumentIsNotIdentified) {
    simulator.SetIdentity("SOMETHING ELSE 1.0");
    EXPECT_FALSE(Connect());
    simulator.WaitSent(500);
    const std::string received = simulator.Received();
    EXPECT_TRUE(received == "v\r" || received == " v\r") << received;
}

TEST_F(T75Test, MeasurementReadsTheSpectrum) {
    std::vector<double> values;
    for (int i = 0; i < 31; ++i) values.push_back(i == 0 ? 123.45 : 50.0 + i);
    simulator.SetValues(values);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(instrument.IsConnected());
    simulator.ClearRecords();
    instrument.GetMeasurement().TriggerMeasurement();
    EXPECT_EQ(simulator.Received(), "m\rg\r");
    const Spectrum spectrum = instrument.GetMeasurement().GetLastMesurement();
    EXPECT_FLOAT_EQ(spectrum[2], 1.2345f);
    EXPECT_FLOAT_EQ(spectrum[0], 1.2345f);
    EXPECT_FLOAT_EQ(spectrum[1], 1.2345f);
    EXPECT_FLOAT_EQ(spectrum[3], 0.51f);
    EXPECT_FLOAT_EQ(spectrum[32], 0.80f);
    EXPECT_FLOAT_EQ(spectrum[35], 0.80f);
    EXPECT_EQ(spectrum.GetPhysicalConditions().GetFilter().GetType(), 1);
}

TEST_F(T75Test, EveryFormOfSpectrumReadsTheSameValues) {
    std::vector<double> values;
    for (int i = 0; i < 31; ++i) values.push_back(20.5 + i * 1.25);
    simulator.SetValues(values);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(instrument.IsConnected());
    struct Case {
        const char* name;
        const char* header;
        const char* end;
        std::vector<std::string> trailing;
    };
    const Case cases[] = {
        {"plain", "SPECTRAL DATA", "\r\n", {}},
        {"REFL header", "  REFL  D65/10", "\r\n", {}},
        {"lines after the values", "SPECTRAL DATA", "\r\n", {"L*a*b* 95.1 -0.3 1.8", "END"}},
        {"CR without LF", "SPECTRAL DATA", "\r", {"END"}},
    };
    for (const Case& c : cases) {
        simulator.SetHeader(c.header);
        simulator.SetLineEnd(c.end);
        simulator.SetTrailingLines(c.trailing);
        simulator.ClearRecords();
        ASSERT_NO_THROW(instrument.GetMeasurement().TriggerMeasurement()) << c.name;
        EXPECT_EQ(simulator.Received(), "m\rg\r") << c.name;
        const Spectrum::Values got = instrument.GetMeasurement().GetLastMesurement().GetValues();
        for (size_t band = 2; band <= 32; ++band)
            EXPECT_FLOAT_EQ(got[band], static_cast<float>(values[band - 2] / 100.0)) << c.name << " band " << band;
        // What followed the values is read and dropped: nothing is queued.
        EXPECT_EQ(instrument.GetDriver().PendingSpectra(), 0u) << c.name;
        EXPECT_TRUE(instrument.IsConnected()) << c.name;
    }
}

// An incomplete spectrum fails its measurement; the next spectrum that comes
// whole is a measurement at once, and the next probe still asks the
// instrument.
TEST_F(T75Test, IncompleteSpectrumFailsAndTheNextProbeAsksAgain) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(instrument.IsConnected());
    simulator.SetLineCount(20);
    EXPECT_THROW(instrument.GetMeasurement().TriggerMeasurement(), InstrumentException);
    float values[36];
    instrument.GetDriver().GetSpectrum(values);
    EXPECT_FLOAT_EQ(values[21], 0.29f);  // 590 nm came
    EXPECT_EQ(values[22], 0.0f);         // 600 nm did not
    simulator.SetLineCount(31);
    EXPECT_NO_THROW(instrument.GetMeasurement().TriggerMeasurement());
    instrument.GetDriver().GetSpectrum(values);
    EXPECT_FLOAT_EQ(values[22], 0.30f);
    simulator.ClearRecords();
    EXPECT_TRUE(instrument.IsConnected());
    EXPECT_EQ(simulator.Received(), "v\r");
}

TEST_F(T75Test, SpectrumTakenAtTheInstrumentIsQueued) {
    simulator.SetSpectraBeforeIdentity(1);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(instrument.GetDriver().PendingSpectra(), 1u);
    simulator.ClearRecords();
    EXPECT_TRUE(instrument.GetMeasurement().IsMeasurementAvailable());
    EXPECT_EQ(simulator.Received(), "");
    EXPECT_FLOAT_EQ(instrument.GetMeasurement().GetLastMesurement()[2], 0.10f);
    EXPECT_FALSE(instrument.GetMeasurement().IsMeasurementAvailable());

    // A measurement is answered with the oldest queued spectrum.
    simulator.SetSpectraBeforeIdentity(1);
    instrument.GetDriver().Initialize();
    ASSERT_EQ(instrument.GetDriver().PendingSpectra(), 1u);
    ASSERT_TRUE(instrument.IsConnected());
    std::vector<double> other(31, 77.0);
    simulator.SetValues(other);
    instrument.GetMeasurement().TriggerMeasurement();
    EXPECT_FLOAT_EQ(instrument.GetMeasurement().GetLastMesurement()[2], 0.10f);
}

// Spectra that arrive while the identification is awaited are queued; the
// fifth header in a row ends the wait without an answer.
TEST_F(T75Test, AtMostFourSpectraBeforeTheIdentification) {
    simulator.SetSpectraBeforeIdentity(1, 4);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(instrument.GetDriver().PendingSpectra(), 4u);
    instrument.Disconnect();

    simulator.ClearRecords();
    simulator.SetSpectraBeforeIdentity(1, 5);
    ConnectionParameters params(0, 9600);
    EXPECT_FALSE(instrument.Connect(params, {}));
    EXPECT_EQ(instrument.GetDriver().PendingSpectra(), 5u);
    EXPECT_EQ(simulator.Received(), "v\r");
}

// Two measurements at the instrument in quick succession: the second's
// header comes where the first one's trailing lines are read and dropped.
TEST_F(T75Test, SpectraBackToBackAreBothReported) {
    ASSERT_TRUE(Connect());
    simulator.SetTrailingLines({"END"});
    MeasurementInterface& m = instrument.GetMeasurement();
    for (const char* end : {"\r\n", "\r"}) {
        simulator.SetLineEnd(end);
        simulator.SetValues(std::vector<double>(31, 40.0));
        std::string both = simulator.SpectrumText();
        simulator.SetValues(std::vector<double>(31, 60.0));
        both += simulator.SpectrumText();
        simulator.Send(both);
        ASSERT_TRUE(testsupport::WaitFor([&] { return m.IsMeasurementAvailable(); }, 3000)) << end[1];
        EXPECT_FLOAT_EQ(m.GetLastMesurement()[10], 0.40f);
        EXPECT_TRUE(m.IsMeasurementAvailable());
        EXPECT_FLOAT_EQ(m.GetLastMesurement()[10], 0.60f);
        EXPECT_FLOAT_EQ(m.GetLastMesurement()[32], 0.60f);
        EXPECT_FALSE(m.IsMeasurementAvailable());
    }
}

TEST_F(T75Test, ConditionCommands) {
    ASSERT_TRUE(Connect());
    struct Case {
        int illuminant, observer;
        const char* sent;
    };
    for (const Case& c : {Case{2, 0, "12y\r"}, Case{2, 1, "13y\r"}, Case{0, 0, "16y\r"}, Case{30, 1, "1By\r"},
                          Case{35, 0, "1Ey\r"}, Case{4, 0, "y\r"}, Case{1, 2, "y\r"}}) {
        simulator.ClearRecords();
        instrument.GetMeasurement().SetMeasuringCondition(
            MeasuringCondition(IllumClass(c.illuminant, 65), ObserverClass(c.observer), DStdClass(2), {}));
        simulator.WaitReceived(std::string(c.sent), 500);
        EXPECT_EQ(simulator.Received(), c.sent) << c.illuminant << "/" << c.observer;
        EXPECT_EQ(instrument.GetMeasurement().GetMeasuringCondition().GetIlluminant().GetType(), c.illuminant);
    }
}

TEST_F(T75Test, WakeUpBlankOnlyAfterSilence) {
    ASSERT_TRUE(Connect());
    simulator.ClearRecords();
    instrument.GetDriver().WriteCommand("y");
    simulator.WaitReceived(2, 500);
    EXPECT_EQ(simulator.Received(), "y\r");
    simulator.ClearRecords();
    Silence();
    instrument.GetDriver().WriteCommand("y");
    simulator.WaitReceived(3, 500);
    EXPECT_EQ(simulator.Received(), " y\r");
}

TEST_F(T75Test, WakeUpBlankAfterMoreThanThirtySeconds) {
    ASSERT_TRUE(Connect());
    frozen = true;
    now += 100;
    instrument.GetDriver().WriteCommand("y");  // the last command: now
    simulator.WaitReceived(std::string("y\r"), 500);
    simulator.ClearRecords();
    now += 30000;
    instrument.GetDriver().WriteCommand("y");
    simulator.WaitReceived(2, 500);
    EXPECT_EQ(simulator.Received(), "y\r");
    simulator.ClearRecords();
    // The next reading is 30001 ms after that command; the wake-up pause
    // needs a running clock.
    now += 30001 - 20;
    frozen = false;
    instrument.GetDriver().WriteCommand("y");
    simulator.WaitReceived(3, 500);
    EXPECT_EQ(simulator.Received(), " y\r");
}

// The silence is counted per instrument: another one's commands do not keep
// this one awake, and a new instrument object starts with the blank.
TEST_F(T75Test, EachInstrumentCountsItsOwnSilence) {
    ASSERT_TRUE(Connect());
    Silence();
    sim::T75Simulator otherSimulator;
    UserConfig::Instance().WriteKey("SerialDevices", "COM2", otherSimulator.SlavePath());
    otherSimulator.Start();
    OrvanaT75Instrument other;
    ASSERT_TRUE(other.Connect(ConnectionParameters(1, 9600), {}));
    EXPECT_EQ(otherSimulator.Received().substr(0, 2), " v");
    simulator.ClearRecords();
    instrument.GetDriver().WriteCommand("y");
    simulator.WaitReceived(3, 500);
    EXPECT_EQ(simulator.Received(), " y\r");
    otherSimulator.Stop();
}

TEST_F(T75Test, DisconnectReturnsToTheStartState) {
    ASSERT_TRUE(Connect());
    instrument.Disconnect();
    EXPECT_FALSE(instrument.IsConnected());
    EXPECT_EQ(instrument.GetDeviceName(), "");
    EXPECT_EQ(instrument.GetConnectionParameters().GetBaudRates(), std::vector<unsigned>{9600});
    MeasurementInterface& m = instrument.GetMeasurement();
    EXPECT_TRUE(m.SetTransmission(0));
    EXPECT_FALSE(m.SetTransmission(1));
    // Always excluded, with nothing to switch.
    EXPECT_TRUE(m.SetSpecularExcluded(1));
    EXPECT_FALSE(m.SetSpecularExcluded(0));
    EXPECT_FALSE(m.SetSpecularExcluded(2));
    EXPECT_EQ(m.IsSpecularExcluded(), 1);
    EXPECT_NO_THROW(m.Calibrate());
}

// A quit request served inside the driver's wait (the pause after a wake-up
// blank or a reset) ends it at once: the wait says it was cut short, long
// before its time on the clock.
TEST_F(T75Test, QuitRequestEndsAWait) {
    Application::EnsureInstance();
    OrvanaT71_T73_T75 driver;
    bool waited = true;
    uint32_t ran = 0;
    QTimer::singleShot(0, [&] {
        QMetaObject::invokeMethod(qApp, [] { Application::Quit(); }, Qt::QueuedConnection);
        const uint32_t start = now;
        waited = driver.Wait(60000);
        ran = now - start;
    });
    EXPECT_EQ(Application::Execute(), 0);
    EXPECT_FALSE(waited);
    EXPECT_LT(ran, 1000u) << "ms on the test's clock";
}

}  // namespace
