// The Datacolor adapters: selection by vendor, connection through a serial
// port on the simulator, and the mapping of the instrument interfaces onto
// the driver, failures included.
#include <gtest/gtest.h>

#include "Config.h"
#include "ConnectionController.h"
#include "DatacolorInstrument.h"
#include "DatacolorTestKit.h"
#include "InstrumentException.h"
#include "InstrumentFactory.h"
#include "InstrumentManager.h"
#include "InstrumentVisitor.h"
#include "Language.h"

using namespace datacolortest;

namespace {

// Keeps the address of the visited instrument, not just a count, so a test can tell that Accept
// passed the object itself. A call to a wrong method shows up in other.
struct VisitRecorder : InstrumentVisitor {
    void VisitTalvex(TalvexInstrument&) override { ++other; }
    void VisitBrenlow(BrenlowInstrument&) override { ++other; }
    void VisitDatacolor(DatacolorInstrument& instrument) override { visited = &instrument; }
    void VisitOrvana(OrvanaInstrument&) override { ++other; }
    void VisitPixora(PixoraInstrument&) override { ++other; }
    void VisitKV40(KV40Instrument&) override { ++other; }
    DatacolorInstrument* visited = nullptr;
    int other = 0;
};

// Draws nothing and never aborts, so a search under test is not cut short by its progress display.
struct QuietProgress : SearchProgress {
    void Start() override {}
    void DrawProgress() override {}
    bool Aborted() override { return false; }
};

// Returns the code of the InstrumentException that the action throws, or -1 if it throws nothing.
// The -1 is needed because 0 is a real code here, the one for a failed calibration. Other
// exceptions pass through and fail the test.
int ErrorCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const InstrumentException& e) {
        return e.GetErrorCode();
    }
    return -1;
}

class DatacolorInstrumentTest : public ::testing::Test, public DatacolorFixture {
protected:
    // Only the excluded tile is configured, so a test that calibrates or measures has to pass a
    // state with mode 'E'. The tile path is written and the simulator started before the
    // instrument exists. A failing ASSERT leaves this helper but not the calling test.
    void Connect(const datacolorsim::State& state = {}, unsigned baud = 19200) {
        UserConfig::Instance().WriteKey("DATACOLOR", "WTExcPath", WriteFile("exc.dat", TileFile(std::vector<double>(36, 95.0))));
        StartSimulator(state);
        instrument = std::make_unique<DatacolorInstrument>();
        ASSERT_TRUE(instrument->Connect(ConnectionParameters(0, baud), {}));
        // Drops the bytes exchanged while connecting, so that Traffic() in a test starts with the
        // test's own commands.
        ClearTraffic();
    }
    MeasurementInterface& Measurement() { return instrument->GetMeasurement(); }
    // A member of the derived class is destroyed before the DatacolorFixture base, so the
    // instrument goes before the simulator it talks to.
    std::unique_ptr<DatacolorInstrument> instrument;
};

TEST_F(DatacolorInstrumentTest, VendorOneIsTheDatacolorFamily) {
    WriteFile("Names.en.txt", "[QMTInstruments]\n0 = SpectraFlash\n");
    Text::LoadText(sandbox.Dir().File("Names"), 1);
    // With vendor 1, a device name selects the family as long as it is not empty; the text itself
    // does not matter.
    for (const char* device : {"SpectraFlash", "whatever the ini says"}) {
        std::shared_ptr<InstrumentInterface> made = CreateInstrument(InstrumentSelection(1, device));
        EXPECT_NE(dynamic_cast<DatacolorInstrument*>(made.get()), nullptr) << device;
    }
    // The empty device is not the family's.
    EXPECT_EQ(dynamic_cast<DatacolorInstrument*>(CreateInstrument(InstrumentSelection(1, "")).get()), nullptr);

    InstrumentManager manager;
    manager.BuildDeviceList();
    EXPECT_EQ(manager.GetDeviceNames(1), std::vector<std::string>{"SpectraFlash"});

    // This local hides the fixture's instrument, which stays null in a test that does not call
    // Connect.
    DatacolorInstrument instrument;
    VisitRecorder visitor;
    instrument.Accept(visitor);
    EXPECT_EQ(visitor.visited, &instrument);
    EXPECT_EQ(visitor.other, 0);
}

TEST_F(DatacolorInstrumentTest, UnconnectedObject) {
    DatacolorInstrument instrument;
    const ConnectionParameters params = instrument.GetConnectionParameters();
    // Without a connection the parameters are port 0 at 9600 baud; a successful Connect replaces
    // them with the ones it was given.
    EXPECT_EQ(params.GetPorts(), std::set<unsigned short>{0});
    EXPECT_EQ(params.GetBaudRates(), std::vector<unsigned>{9600});
    EXPECT_FALSE(instrument.IsConnected());
    EXPECT_EQ(instrument.GetStatus(), 2);
    EXPECT_EQ(instrument.GetGeometry(), 1);
    EXPECT_EQ(instrument.CreateTunevia(), nullptr);
    EXPECT_EQ(instrument.CreateScan(), nullptr);
    EXPECT_EQ(instrument.GetQMTDevice(), nullptr);
    EXPECT_EQ(instrument.GetSourceStandard(Spectrum()), 2);
    EXPECT_EQ(instrument.GetTargetStandard(Spectrum()), 2);

    // A port that cannot be opened is the search's to handle.
    UserConfig::Instance().WriteKey("SerialDevices", "COM3", sandbox.Dir().File("no-such-device"));
    // Port numbers count from 0, so port 2 is looked up as COM3. The failure leaves Connect as an
    // exception and not as a false result.
    EXPECT_THROW(instrument.Connect(ConnectionParameters(2, 9600), {}), std::runtime_error);
}

TEST_F(DatacolorInstrumentTest, ConnectedIdentityAndState) {
    datacolorsim::State state;
    state.model = 'm';
    state.firmware = "1.10";
    Connect(state);
    EXPECT_EQ(instrument->GetDeviceName(), "Microflash");
    EXPECT_EQ(instrument->GetSerialNumber(), "?");
    EXPECT_EQ(instrument->GetFirmwareVersion(), "1.10");
    const ConnectionParameters params = instrument->GetConnectionParameters();
    EXPECT_EQ(params.GetPorts(), std::set<unsigned short>{0});
    EXPECT_EQ(params.GetBaudRates(), std::vector<unsigned>{19200});
    // Read at the simulator's end of the line, this shows that the rate was really applied to the
    // port and not only remembered.
    EXPECT_EQ(simulator->Base().GetLineSettings().baud, 19200);

    ClearTraffic();
    // The status is not cached: the call sends one presence probe and gives 0 for a '?' in reply.
    // The "!" further down is an answer too, but the wrong one, and gives 2.
    EXPECT_EQ(instrument->GetStatus(), 0);
    EXPECT_EQ(Traffic(), "*:\r\n");
    // Disconnect leaves the port: the instrument is still reachable.
    instrument->Disconnect();
    EXPECT_TRUE(instrument->IsConnected());
    simulator->Override("*:", sim::Say("!\r\n"));
    EXPECT_EQ(instrument->GetStatus(), 2);
}

TEST_F(DatacolorInstrumentTest, MeasurementMapping) {
    datacolorsim::State state;
    state.mode = 'E';
    state.white = std::vector<double>(36, 50.0);
    state.sample = std::vector<double>(36, 20.0);
    Connect(state);
    MeasurementInterface& m = Measurement();

    m.Calibrate();
    m.TriggerMeasurement();
    const Spectrum spectrum = m.GetLastMesurement();
    // The sample is divided by the measured white and scaled by the tile: 20 / 50 * 95 = 38.
    EXPECT_NEAR(spectrum.GetValues()[0], 38.0, 1e-4);
    // The 8 is the driver's filter number for specular excluded, which follows from mode 'E';
    // included would be 7.
    EXPECT_EQ(spectrum.GetPhysicalConditions(), PhysicalConditions(ActualFilterClass(8), WBaseClass(1), 4));
    EXPECT_EQ(m.GetMeasuringCondition(), MeasuringCondition(IllumClass(0, 65), ObserverClass(0), DStdClass(2),
                                                            PhysicalConditions(ActualFilterClass(8), WBaseClass(1), 4)));
    EXPECT_EQ(m.IsSpecularExcluded(), 1);
    EXPECT_TRUE(m.SetMeasuringCondition(MeasuringCondition()));

    // Fixed answers that send nothing.
    ClearTraffic();
    EXPECT_TRUE(m.SetTransmission(0));
    EXPECT_FALSE(m.SetTransmission(1));
    EXPECT_TRUE(m.SetFilter(0));
    EXPECT_FALSE(m.SetFilter(1));
    EXPECT_FALSE(m.SetSpecularExcluded(2));
    EXPECT_TRUE(m.GetFilterList().empty());
    EXPECT_EQ(m.IsTransmission(), 0);
    // This filter is a fixed 0 and differs from the 8 that the spectrum carries in its physical
    // conditions.
    EXPECT_EQ(m.GetFilter(), 0);
    EXPECT_FALSE(m.IsMeasurementAvailable());
    EXPECT_FALSE(m.PollScanTableKey());
    EXPECT_EQ(Traffic(), "");

    // The switch answers what the instrument did.
    EXPECT_TRUE(m.SetSpecularExcluded(0));
    EXPECT_EQ(Traffic(), "GI  ****:\r\n");
    // Two kinds of refusal follow. A bare "?" is no acknowledgement at all, while the next reply
    // starts with the '*' of an acknowledgement but has '-' in place of the 'x' that confirms the
    // switch. Both must come back as false.
    simulator->Override("GE  ****:", sim::Say("?\r\n"));
    EXPECT_FALSE(m.SetSpecularExcluded(1));
    simulator->Override("GE  ****:", sim::Say("*GE  ****:     -\r\n"));
    EXPECT_FALSE(m.SetSpecularExcluded(1));
    simulator->Base().SetSilent(true);
    EXPECT_FALSE(m.SetSpecularExcluded(0));
    simulator->Base().SetSilent(false);
    // No port at all: nothing was switched.
    DatacolorInstrument unconnected;
    EXPECT_FALSE(unconnected.GetMeasurement().SetSpecularExcluded(1));

    // Transmission: no status is asked for the specular state.
    instrument->GetDriver().SetTransmissionMode(true);
    ClearTraffic();
    EXPECT_EQ(m.IsSpecularExcluded(), 0);
    EXPECT_EQ(Traffic(), "");
}

TEST_F(DatacolorInstrumentTest, FailuresBecomeInstrumentExceptions) {
    datacolorsim::State state;
    state.mode = 'E';
    Connect(state);
    MeasurementInterface& m = Measurement();

    // The 'E' at position 8, counted from 0 after the '*', reports an error of the black step. The
    // last argument makes the override serve a single time, so the later Calibrate gets the
    // simulator's normal answer.
    simulator->Override("B2R ****:", sim::Say("*B2R ****E\r\n"), true);
    EXPECT_EQ(ErrorCode([&] { m.Calibrate(); }), 0);

    // Not calibrated, and the user declines: the client must not read the
    // previous spectrum as a new one.
    warningAnswers = {MessageBox::Cancel};
    EXPECT_EQ(ErrorCode([&] { m.TriggerMeasurement(); }), 1);

    m.Calibrate();
    // A header without data lines is acknowledged but incomplete, and the driver turns down even
    // seven lines. With the calibration now good, the reply alone causes the failure.
    simulator->Override("M1@R****:", sim::Say("*E header\r\n"), true);
    EXPECT_EQ(ErrorCode([&] { m.TriggerMeasurement(); }), 1);
}

TEST_F(DatacolorInstrumentTest, ABadWhiteTileIsShownOncePerSearch) {
    const std::string bad = WriteFile("bad.dat", "not a tile\n");
    UserConfig::Instance().WriteKey("DATACOLOR", "WTIncPath", bad);
    InstrumentManager manager;
    ConnectionController controller(&manager);
    controller.SetProgressFactory([] { return std::make_unique<QuietProgress>(); });
    // Selecting creates an instrument outside a search, and that already shows the first box.
    manager.SelectInstrument(InstrumentSelection(1, "SpectraFlash"));
    EXPECT_EQ(boxes.size(), 1u);

    // Three ports at two rates, none of them there: six instrument objects.
    for (unsigned short port : {5, 6, 7}) UserConfig::Instance().WriteKey("SerialDevices", "COM" + std::to_string(port + 1), sandbox.Dir().File("none"));
    ConnectionParameters params;
    // These are COM6 to COM8, again counted from 0. With two rates the search makes 3 * 2 = 6
    // attempts, each with a new instrument that meets the bad tile.
    params.GetPorts() = {5, 6, 7};
    params.SetBaudRates({9600, 19200});
    manager.SetConnectionParameters(params);
    controller.Connect();
    // The six attempts add one box to the one from selecting, so the total is 2 and not 7.
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(sandbox.LogLines("DataColor").size(), 5u);
    // The suppression lasts for one search only: a second one reports the tile again, which brings
    // the total to 3.
    controller.Connect();
    EXPECT_EQ(boxes.size(), 3u);
    for (const Box& box : boxes) EXPECT_EQ(box.text, "T2 " + bad + " T3");
}

}  // namespace
