// The Talvex adapters against the QMT simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include "ColourTypes.h"
#include "Config.h"
#include "ConnectionController.h"
#include "InstrumentException.h"
#include "InstrumentTestKit.h"
#include "InstrumentVisitor.h"
#include "MessageBox.h"
#include "QMTSimRunner.h"
#include "QMTxx.h"
#include "ScanInterface.h"
#include "TalvexInstrument.h"
#include "TuneviaInterface.h"

using namespace instrumenttest;
using qmtsim::Profile;

namespace {

// A reply frame: ':' + hex digits + CR LF.
std::string Reply(const std::string& hex) { return ":" + hex + "\r\n"; }

// Each test talks to a simulated instrument over a pseudo-terminal: Start() launches the simulator
// and makes the adapter, Connect() opens the link. Simulator state is reached through
// runner->With(). Queue() puts in a raw reply, which lets a test feed the adapter broken or
// special answers, and the recorded commands show what the adapter really sent.
class TalvexTest : public ::testing::Test {
protected:
    void Start(Profile profile) {
        runner = std::make_unique<qmtsim::QMTSimRunner>(profile);
        runner->Start();
        // COM1 is port 0, the port Connect() uses, so the entry must be in place before a test
        // connects.
        UserConfig::Instance().WriteKey("SerialDevices", "COM1", runner->SlavePath());
        // Answers message boxes at once, so that no test waits for a user, and counts them.
        MessageBox::SetResponder([this](const MessageBox::Request&) {
            ++boxes;
            return MessageBox::Ok;
        });
        instrument = std::make_unique<TalvexInstrument>();
    }
    bool Connect(unsigned baud = 9600) { return instrument->Connect(ConnectionParameters(0, baud), {}); }
    // The adapter goes first, while the simulator still serves its line. The responder captures
    // this fixture and must be removed before the fixture is gone. A test may also call this by
    // hand between two Start() calls, so it has to bear running twice in a row.
    void TearDown() override {
        instrument.reset();
        if (runner) runner->Stop();
        MessageBox::SetResponder({});
    }

    // Takes its own copy inside With(), so the test can go through the list while the simulator
    // keeps running.
    std::vector<std::string> Commands() {
        std::vector<std::string> commands;
        runner->With([&](qmtsim::QMTSimulator& sim) { commands = sim.Commands(); });
        return commands;
    }
    void ClearCommands() {
        runner->With([](qmtsim::QMTSimulator& sim) { sim.ClearCommands(); });
    }
    // Compares whole commands: ";07" does not count a longer command that begins with it.
    int Count(const std::string& command) {
        std::vector<std::string> commands = Commands();
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
    void Queue(const std::string& raw) {
        runner->With([&](qmtsim::QMTSimulator& sim) { sim.QueueReply(raw); });
    }
    MeasurementInterface& Measurement() { return instrument->GetMeasurement(); }

    Sandbox sandbox;
    std::unique_ptr<qmtsim::QMTSimRunner> runner;
    std::unique_ptr<TalvexInstrument> instrument;
    int boxes = 0;
};

// Counts every other kind of instrument together, so a call to the wrong method shows as other = 1
// and a second call as a sum above one.
struct VisitRecorder : InstrumentVisitor {
    void VisitTalvex(TalvexInstrument&) override { ++talvex; }
    void VisitBrenlow(BrenlowInstrument&) override { ++other; }
    void VisitDatacolor(DatacolorInstrument&) override { ++other; }
    void VisitOrvana(OrvanaInstrument&) override { ++other; }
    void VisitPixora(PixoraInstrument&) override { ++other; }
    void VisitKV40(KV40Instrument&) override { ++other; }
    int talvex = 0, other = 0;
};

TEST_F(TalvexTest, IdentityAndState) {
    Profile profile = qmtsim::Spectrophotometer();
    Start(profile);
    // Never connected: port 0 with the default rates.
    ConnectionParameters unconnected = instrument->GetConnectionParameters();
    EXPECT_EQ(unconnected.GetPorts(), std::set<unsigned short>({0}));
    EXPECT_EQ(unconnected.GetBaudRates().size(), 12u);
    EXPECT_EQ(instrument->GetStatus(), 2);

    ASSERT_TRUE(Connect());
    EXPECT_TRUE(instrument->IsConnected());
    EXPECT_EQ(instrument->GetStatus(), 0);
    // The adapter reports at most the first 10 characters of the model name.
    EXPECT_EQ(instrument->GetDeviceName(), profile.name.substr(0, 10));
    EXPECT_EQ(instrument->GetSerialNumber(), std::to_string(profile.serial));
    EXPECT_EQ(instrument->GetFirmwareVersion(), instrument->GetDevice().GetFirmwareVersion());
    EXPECT_EQ(Fields(instrument->GetConnectionParameters()), Fields(ConnectionParameters(0, 9600)));
    EXPECT_EQ(instrument->GetGeometry(), 0);
    EXPECT_EQ(instrument->GetQMTDevice(), &instrument->GetDevice());
    EXPECT_FALSE(instrument->CreateScan());
    EXPECT_TRUE(instrument->CreateTunevia());
    // This is the limit of the model, not the speed of the link, which runs at 9600 here.
    EXPECT_EQ(instrument->GetMaxBaudRate(), 57600u);
    VisitRecorder visitor;
    instrument->Accept(visitor);
    EXPECT_EQ(visitor.talvex, 1);
    EXPECT_EQ(visitor.other, 0);
    EXPECT_TRUE(instrument->GetMeasurement().SetTransmission(0));
    EXPECT_FALSE(instrument->GetMeasurement().SetTransmission(1));

    instrument->Disconnect();
    EXPECT_FALSE(instrument->IsConnected());
    EXPECT_EQ(instrument->GetStatus(), 2);
    EXPECT_FALSE(instrument->SetMaxSpeed(true));  // nothing is sent while disconnected
}

TEST_F(TalvexTest, MeasurementNoticeSpectrumAndTrigger) {
    Start(qmtsim::Spectrophotometer());
    ASSERT_TRUE(Connect());
    float values[36];
    // Gives 0.01, 0.02 and so on up to 0.36: every point differs, so a shifted or swapped value is
    // noticed.
    for (int i = 0; i < 36; ++i) values[i] = 0.01f * static_cast<float>(i + 1);
    runner->With([&](qmtsim::QMTSimulator& sim) { sim.SetSpectrum(values); });

    EXPECT_FALSE(Measurement().IsMeasurementAvailable());
    runner->TakeMeasurement();
    EXPECT_TRUE(Measurement().IsMeasurementAvailable());
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());  // asking consumed it

    // Set again after the measurement, so the read is compared with known values whatever
    // TakeMeasurement() left behind.
    runner->With([&](qmtsim::QMTSimulator& sim) { sim.SetSpectrum(values); });
    Spectrum spectrum = Measurement().GetLastMesurement();
    for (int i = 0; i < 36; ++i) EXPECT_FLOAT_EQ(spectrum[i], values[i]) << i;

    int before = 0, after = 0;
    runner->With([&](qmtsim::QMTSimulator& sim) { before = sim.MeasurementCount(); });
    // Drops the commands of the steps above, so that the count of ";07" covers the trigger alone.
    ClearCommands();
    Measurement().TriggerMeasurement();
    runner->With([&](qmtsim::QMTSimulator& sim) { after = sim.MeasurementCount(); });
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(Count(";07"), 1);  // the trigger's own notice is dropped
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());
}

// Early instruments (device type 0 below firmware 2.00) have no status command.
class EarlyDevice : public QMTxx {
public:
    // Overwrites the identity in the device object, so it has to follow Connect(), which runs with
    // the simulator's own identity. Firmware is in hundredths: 199 is 1.99.
    void SetIdentity(int deviceType, uint16_t firmware) {
        mDeviceType = deviceType;
        mFirmwareVersion = firmware;
    }
};

TEST_F(TalvexTest, EarlyModelIsNotAskedForMeasurements) {
    Start(qmtsim::Spectrophotometer());
    auto device = std::make_unique<EarlyDevice>();
    // Ownership moves to the adapter in the next line; this pointer stays valid as long as that
    // adapter lives.
    EarlyDevice* early = device.get();
    instrument = std::make_unique<TalvexInstrument>(std::move(device));
    ASSERT_TRUE(Connect());
    runner->TakeMeasurement();
    ClearCommands();
    // A measurement is already waiting. At 1.99 the adapter must answer no without sending
    // anything; at 2.00 it asks and finds that same measurement.
    early->SetIdentity(0, 199);
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());
    EXPECT_TRUE(Commands().empty());
    early->SetIdentity(0, 200);
    EXPECT_TRUE(Measurement().IsMeasurementAvailable());
}

TEST_F(TalvexTest, FailuresBecomeInstrumentExceptionCodes) {
    Start(qmtsim::Spectrophotometer());
    ASSERT_TRUE(Connect());
    // Returns the code of the exception, or -1 when the operation succeeds, because 0 is a real
    // code. Exceptions of other types pass through and fail the test.
    auto codeOf = [](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const InstrumentException& e) {
            EXPECT_STREQ(e.what(), "");
            return e.GetErrorCode();
        }
        return -1;
    };

    // Calibration: error 0x13 still succeeds, any other error fails.
    runner->With([](qmtsim::QMTSimulator& sim) { sim.SetExecutionError(0x13); });
    EXPECT_EQ(codeOf([&] { Measurement().Calibrate(); }), -1);
    runner->With([](qmtsim::QMTSimulator& sim) { sim.SetExecutionError(5); });
    // The code tells which operation failed, not what the instrument reported: the same error 5
    // gives 0 from calibrating and 1 from triggering. Further down, reading a spectrum gives 2 and
    // the measuring condition 3 in both directions.
    EXPECT_EQ(codeOf([&] { Measurement().Calibrate(); }), 0);
    EXPECT_EQ(codeOf([&] { Measurement().TriggerMeasurement(); }), 1);
    EXPECT_GE(boxes, 2);  // the instrument's error text was shown
    runner->With([](qmtsim::QMTSimulator& sim) { sim.SetExecutionError(0); });
    EXPECT_EQ(codeOf([&] { Measurement().Calibrate(); }), -1);

    // Replies that do not decode; with the long preamble a command gives up
    // after one wake step (the spectrum read tries twice in it).
    instrument->GetDevice().SetWakeMode(1);
    ClearCommands();
    // X is no hex digit, so the reply cannot be decoded. The read tries twice, so two bad replies
    // are needed; with one, the second try would get the simulator's own good answer.
    Queue(Reply("10XX"));
    Queue(Reply("10XX"));
    EXPECT_EQ(codeOf([&] { Measurement().GetLastMesurement(); }), 2);
    EXPECT_EQ(Count(";050900"), 2);
    Queue(Reply("1F0100"));
    EXPECT_EQ(codeOf([&] { Measurement().SetMeasuringCondition(MeasuringCondition()); }), 3);
    Queue(Reply("0BZZ"));
    EXPECT_EQ(codeOf([&] { Measurement().GetMeasuringCondition(); }), 3);
    // The measuring condition is asked for once and sent once, where the spectrum read above made
    // two tries.
    EXPECT_EQ(Count(";00"), 1);
    EXPECT_EQ(Count(";1600000000"), 1);
}

TEST_F(TalvexTest, MeasuringConditionRoundTrip) {
    Start(qmtsim::Spectrophotometer());
    ASSERT_TRUE(Connect());
    MeasuringCondition wanted(IllumClass(5, 65), ObserverClass(1), DStdClass(2),
                              PhysicalConditions(ActualFilterClass(0), WBaseClass(0), 4));
    EXPECT_TRUE(Measurement().SetMeasuringCondition(wanted));
    std::vector<uint8_t> stored;
    runner->With([&](qmtsim::QMTSimulator& sim) { stored.assign(sim.Parameters(), sim.Parameters() + 5); });
    // The first byte is the density standard 2, the third the illuminant 5 and the fourth the
    // observer 1. The fifth is left out here; further down it is used as the filter expected on
    // reading back.
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 4), std::vector<uint8_t>({2, 0, 5, 1}));

    MeasuringCondition read = Measurement().GetMeasuringCondition();
    EXPECT_EQ(read.GetIlluminant(), IllumClass(5, 65));
    EXPECT_EQ(read.GetObserver(), ObserverClass(1));
    EXPECT_EQ(read.GetDensityStandard(), DStdClass(2));
    EXPECT_EQ(read.GetPhysicalConditions(),
              PhysicalConditions(ActualFilterClass(stored[4]), WBaseClass(0), 4));
}

TEST_F(TalvexTest, Filters) {
    Start(qmtsim::Spectrophotometer());
    ASSERT_TRUE(Connect());
    // Index 7 lies outside the known filters and falls back to the command of index 0.
    const std::vector<std::pair<int, std::string>> modes = {
        {0, ";B201"}, {1, ";B202"}, {2, ";B203"}, {3, ";B205"}, {7, ";B201"}};
    for (const auto& [index, command] : modes) {
        ClearCommands();
        EXPECT_TRUE(Measurement().SetFilter(index)) << index;
        EXPECT_EQ(Count(command), 1) << index;
    }
    // Filter codes of the parameter reply: 2, 3, 5 are filters 1 to 3.
    const std::vector<std::pair<std::string, int>> codes = {{"02", 1}, {"03", 2}, {"05", 3}, {"04", 0}, {"01", 0}};
    for (const auto& [code, index] : codes) {
        // The filter code is the last byte of the reply: "0B0101020203" ends in 03 and gives
        // filter 2. Codes 04 and 01 belong to no filter and give 0.
        Queue(Reply("0B01010202" + code));
        EXPECT_EQ(Measurement().GetFilter(), index) << code;
    }
    // Limits the command to one wake step, so that the cut-off reply below, which ends before the
    // filter byte, leads to the exception and not to a further try with a good answer.
    instrument->GetDevice().SetWakeMode(1);
    Queue(Reply("0B01"));
    EXPECT_THROW(Measurement().GetFilter(), std::runtime_error);
    EXPECT_TRUE(Measurement().GetFilterList().empty());
}

TEST_F(TalvexTest, FilterSwitchReportsModelsWithoutModes) {
    Start(qmtsim::Densitometer());
    ASSERT_TRUE(Connect());
    ClearCommands();
    // The refusal comes as a return value, and the mode command must not go out to a model that
    // lacks it.
    EXPECT_FALSE(Measurement().SetFilter(1));
    EXPECT_EQ(Count(";B202"), 0);
}

TEST_F(TalvexTest, ProfilerState) {
    Start(qmtsim::Spectrophotometer());
    ASSERT_TRUE(Connect());
    std::shared_ptr<TuneviaInterface> tunevia = instrument->CreateTunevia();
    // Just '0' means that the profiler is absent, and just '1' and '2' mean that it is enabled.
    // Status 0 alone does not prove absence: '5' also gives 0, yet counts as supported.
    const std::vector<std::tuple<char, bool, bool, int>> states = {
        // status character, supported, enabled, status
        {'1', true, true, 1}, {'2', true, true, 2}, {'8', true, false, 3},
        {'9', true, false, 4}, {'0', false, false, 0}, {'5', true, false, 0}};
    for (const auto& [character, supported, enabled, status] : states) {
        // The status travels as a character code in hex: '1' is 31, so the reply is ":CB1031" with
        // its line end.
        const std::string reply = Reply("CB10" + qmtsim::Hex({static_cast<uint8_t>(character)}));
        // Queued anew before each call, because each of the three asks the instrument again and
        // uses up one reply.
        Queue(reply);
        EXPECT_EQ(tunevia->IsSupported(), supported) << character;
        Queue(reply);
        EXPECT_EQ(tunevia->IsEnabled(), enabled) << character;
        Queue(reply);
        EXPECT_EQ(tunevia->GetStatus(), status) << character;
    }

    // A query that fails tells nothing: the profiler counts as absent.
    instrument->GetDevice().SetWakeMode(1);
    // The status reply used above starts with CB10; CB11 does not answer that query, so it fails.
    Queue(Reply("CB11"));
    EXPECT_FALSE(tunevia->IsSupported());
    Queue(Reply("CB11"));
    EXPECT_EQ(tunevia->GetStatus(), 0);

    // The first byte is the length and the characters follow: 5, then "Prof1". Length 0 is a
    // valid, empty text.
    Queue(Reply("CB50" + qmtsim::Hex({5, 'P', 'r', 'o', 'f', '1'})));
    EXPECT_EQ(tunevia->GetProfileTextA(), "Prof1");
    Queue(Reply("CB40" + qmtsim::Hex({0})));
    EXPECT_EQ(tunevia->GetProfileTextB(), "");

    // Length 255 is no text; the exchange is tried again while the wake mode allows.
    instrument->GetDevice().SetWakeMode(0);
    ClearCommands();
    // Wake mode 0 allows three exchanges, so three bad replies are needed before the call gives
    // up; after fewer, the simulator's own answer would get through.
    for (int i = 0; i < 3; ++i) Queue(Reply("CB50FF"));
    EXPECT_EQ(tunevia->GetProfileTextA(), "");
    EXPECT_EQ(Count(";CA50"), 3);

    ClearCommands();
    Queue(Reply("CB1101"));
    tunevia->Enable(true);
    Queue(Reply("CB1100"));
    tunevia->Enable(false);
    // Comparing the whole list shows that switching on and off sends one command each and no
    // status query around it.
    EXPECT_EQ(Commands(), std::vector<std::string>({";CA1101", ";CA1100"}));
}

TEST_F(TalvexTest, ScanningTable) {
    Profile profile = qmtsim::ScanningTable();
    Start(profile);
    ASSERT_TRUE(Connect());
    std::shared_ptr<ScanInterface> scan = instrument->CreateScan();
    ASSERT_TRUE(scan);
    // These three values describe the table and not the measuring head, whose identity the
    // instrument itself reports.
    EXPECT_EQ(scan->GetDeviceName(), profile.tableModel);
    EXPECT_EQ(scan->GetSerialNumber(), std::to_string(profile.tableSerial));
    EXPECT_EQ(scan->GetFirmwareVersion(), profile.tableVersion);
    EXPECT_FALSE(instrument->SupportsMaxSpeed());
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());

    EXPECT_FALSE(Measurement().PollScanTableKey());
    ClearCommands();
    runner->PressKey();
    // Waits until the key notice has gone out on the line; a poll made earlier could find nothing
    // and fail by chance.
    ASSERT_TRUE(runner->Line().WaitSent(1000));
    EXPECT_TRUE(Measurement().PollScanTableKey());
    EXPECT_EQ(Count(";D02501"), 1);
    // One key press is reported once: the poll before this one has used it up.
    EXPECT_FALSE(Measurement().PollScanTableKey());

    // A notice without the key bit, after some noise.
    runner->Line().Send("xy" + Reply("D1820000"));
    ASSERT_TRUE(runner->Line().WaitSent(1000));
    EXPECT_FALSE(Measurement().PollScanTableKey());
}

// The standards decide the conversion of every spectrum that goes to a
// client: a later spectrophotometer (type 6) measures Orvana-like spectra
// in the Orvana standard and reports them so; its own spectra it measures in
// OVGA from firmware 3.0 on (Talvex before) and reports them in Talvex.
// Every other model measures and reports in Talvex.
TEST_F(TalvexTest, SourceAndTargetStandardsByModelFirmwareAndSpectrum) {
    // Takes a plain function pointer, so the value lambdas below must not capture anything.
    auto spectrum = [](int geometry, float (*value)(int)) {
        Spectrum s;
        s.SetPhysicalConditions(PhysicalConditions(ActualFilterClass(FilterNone, geometry), WBaseClass(0), 4));
        for (int i = 0; i < Spectrum::Count; ++i) s[i] = value(i);
        return s;
    };
    // Geometry and values decide together: the flat 5.0 at geometry 2 counts as Orvana-like, the
    // low rising curve at the same geometry does not, and neither does the flat 5.0 at geometry 0.
    const Spectrum orvana = spectrum(2, [](int) { return 5.0f; });
    const Spectrum talvex = spectrum(2, [](int i) { return 0.1f + 0.01f * static_cast<float>(i); });
    const Spectrum otherGeometry = spectrum(0, [](int) { return 5.0f; });
    Profile older = qmtsim::Spectrophotometer();
    // 299 is firmware 2.99, the last value below the 3.0 limit.
    older.firmware = 299;
    const struct {
        const char* name;
        Profile profile;
        const Spectrum& spectrum;
        // In these columns 0 is the Orvana standard, 1 Talvex and 2 OVGA. Type 6 at 3.20 with its
        // own spectrum thus gives 2 and 1, and at 2.99 it gives 1 and 1. The type 1 row uses the
        // Orvana spectrum and still expects 1 and 1, since the spectrum matters for type 6 alone.
        int source, target;
    } cases[] = {
        {"type 6, 3.20, Orvana spectrum", qmtsim::Spectrophotometer(), orvana, 0, 0},
        {"type 6, 3.20, own spectrum", qmtsim::Spectrophotometer(), talvex, 2, 1},
        {"type 6, 3.20, undecided spectrum", qmtsim::Spectrophotometer(), otherGeometry, 2, 1},
        {"type 6, 2.99, own spectrum", older, talvex, 1, 1},
        {"type 6, 2.99, Orvana spectrum", older, orvana, 0, 0},
        {"type 1", qmtsim::Densitometer(), orvana, 1, 1},
    };
    for (const auto& c : cases) {
        Start(c.profile);
        ASSERT_TRUE(Connect()) << c.name;
        EXPECT_EQ(instrument->GetSourceStandard(c.spectrum), c.source) << c.name;
        EXPECT_EQ(instrument->GetTargetStandard(c.spectrum), c.target) << c.name;
        // Stops this case's simulator before the next Start() replaces it; after the last case the
        // framework calls TearDown() once more.
        TearDown();
    }
}

TEST_F(TalvexTest, HighestSpeed) {
    Profile fast = qmtsim::Spectrophotometer();
    // The simulator already runs at the model's highest rate and the link is opened at it, so the
    // request has nothing to change.
    fast.baud = 57600;
    Start(fast);
    ASSERT_TRUE(Connect(57600));
    EXPECT_TRUE(instrument->SupportsMaxSpeed());
    ClearCommands();
    EXPECT_TRUE(instrument->SetMaxSpeed(true));  // already there: no control code
    // Compares just the first three characters, because whatever follows the control code must not
    // hide it.
    for (const std::string& command : Commands()) EXPECT_NE(command.substr(0, 3), ";4D") << command;
}

TEST_F(TalvexTest, HighestSpeedOfASlowModelIsItsOnlySpeed) {
    Start(qmtsim::Densitometer());
    ASSERT_TRUE(Connect());
    EXPECT_EQ(instrument->GetMaxBaudRate(), 9600u);
    // The model's limit equals the current 9600, so asking for the highest speed succeeds.
    EXPECT_TRUE(instrument->SetMaxSpeed(true));
}

TEST_F(TalvexTest, PeriodicCheckSeesALostInstrument) {
    Start(qmtsim::Spectrophotometer());
    // The manager makes its own instrument on COM1; the fixture's adapter stays unconnected here.
    // As a local, the manager is destroyed before TearDown() stops the simulator.
    InstrumentManager manager;
    ConnectionController controller(&manager);
    manager.SelectInstrument({0, kTalvexIdEn});
    manager.SetConnectionParameters(ConnectionParameters(0, 9600));
    controller.Connect();
    ASSERT_TRUE(manager.IsConnected());
    EXPECT_FALSE(manager.IsAtMaxSpeed());  // 9600 on a model that goes to 57600

    // The instrument stops answering its identification.
    std::vector<bool> states;
    for (int i = 0; i < 3; ++i) {
        // One unreadable reply for each check, without the ':' that opens a frame. The first two
        // failures are tolerated and the third reports the loss.
        Queue("?\r\n");
        manager.RefreshConnected();
        states.push_back(manager.IsConnected());
    }
    // Present until three checks in a row have failed.
    EXPECT_EQ(states, std::vector<bool>({true, true, false}));
    // It is back at the next good check.
    manager.RefreshConnected();
    // Nothing is queued now, so the simulator answers by itself. That one good check is enough
    // shows that the manager kept the instrument after reporting it lost.
    EXPECT_TRUE(manager.IsConnected());
}

}  // namespace
