// The Datacolor driver against the simulator on a pseudo-terminal: the
// exchange to the byte, the device commands, calibration and measurement
// with their messages, and a silent, babbling or vanished instrument.
#include <gtest/gtest.h>

#include <algorithm>

#include "Config.h"
#include "DatacolorTestKit.h"

using namespace datacolortest;

namespace {

const std::string kStatusExchange = "S   ****:\r\n*:\r\n";  // a 40-character status is followed by a probe

std::string Repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

std::string DataBlock(const std::vector<double>& values, int lines) {
    std::string block;
    for (const std::string& line : datacolorsim::DatacolorSimulator::DataLines(values, lines)) block += line + "\r\n";
    return block;
}

std::vector<double> Flat(double v) { return std::vector<double>(36, v); }

class DatacolorDriverTest : public ::testing::Test, public DatacolorFixture {
protected:
    // Both tiles in the ini: excluded 95 in every band, included 90.
    void WriteTiles() {
        UserConfig::Instance().WriteKey("DATACOLOR", "WTExcPath", WriteFile("exc.dat", TileFile(Flat(95.0))));
        UserConfig::Instance().WriteKey("DATACOLOR", "WTIncPath", WriteFile("inc.dat", TileFile(Flat(90.0))));
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const Box& box : boxes) texts.push_back((box.error ? "error " : box.warning ? "warning " : "") + box.text);
        return texts;
    }
    static std::vector<double> Spectrum(DataColor& driver) {
        float values[36];
        EXPECT_TRUE(driver.GetSpectrum(values));
        return std::vector<double>(values, values + 36);
    }
};

TEST_F(DatacolorDriverTest, AttachingIdentifiesTheModel) {
    datacolorsim::State state;
    state.model = 'x';
    state.firmware = "3.05";
    StartSimulator(state);
    DataColor driver;
    EXPECT_FALSE(driver.IsConnected());  // no port: no traffic
    ASSERT_TRUE(driver.AttachPort(OpenPort()));
    EXPECT_EQ(Traffic(), "*:\r\n" + kStatusExchange);
    EXPECT_EQ(driver.GetDeviceName(), "SpectraFlash 500");
    EXPECT_EQ(driver.GetDeviceInfo().deviceName, "SpectraFlash 500");
    EXPECT_EQ(driver.GetSWVersion(), "3.05");
    EXPECT_EQ(driver.GetSerialNumber(), "?");
    EXPECT_EQ(driver.GetVendor(), "Others");
    EXPECT_EQ(driver.GetDeviceType(), 2);
    EXPECT_EQ(driver.GetFilter(), 7);

    // A letter that is not in the table: the instrument answered, but the
    // attachment fails.
    state.model = 'q';
    simulator->SetState(state);
    driver.ReleasePort();  // the port is opened exclusively
    EXPECT_FALSE(driver.AttachPort(OpenPort()));
    EXPECT_EQ(driver.GetModelIndex(), 9);
    EXPECT_EQ(driver.GetDeviceName(), "Unknown");
}

TEST_F(DatacolorDriverTest, PresenceProbeWantsExactlyAQuestionMark) {
    StartSimulator();
    std::unique_ptr<DataColor> driver = AttachedDriver();
    EXPECT_TRUE(driver->IsConnected());
    EXPECT_TRUE(driver->Initialize());
    for (const char* reply : {"?x\r\n", "\r\n", "*\r\n", "\x13\x11?\r\n"}) {
        simulator->Override("*:", sim::Say(reply));
        EXPECT_FALSE(driver->IsAlive()) << reply;
    }
    // No status at all: nothing to read from it.
    simulator->Override("S   ****:", sim::Say("?\r\n"));
    EXPECT_EQ(driver->ReadStatus(), "");
    EXPECT_EQ(driver->GetSWVersion(), "Error");
    EXPECT_EQ(driver->GetFilter(), 1);
    EXPECT_EQ(driver->GetApertureFromStatus(), 7);
    EXPECT_EQ(driver->GetUVFilterFromStatus(), 4);
    driver->DetectModel();
    EXPECT_EQ(driver->GetModelIndex(), 9);
    EXPECT_EQ(driver->GetDeviceName(), "");
    // A line cut short (no line end before the time-out) is no reply: half a
    // status line is not the status, a '?' alone no sign of life.
    simulator->Override("S   ****:", sim::Say("*IX 000000000000s2.31"));
    EXPECT_EQ(driver->GetSWVersion(), "Error");
    simulator->Override("*:", sim::Say("?"));
    EXPECT_FALSE(driver->IsAlive());
}

TEST_F(DatacolorDriverTest, SpecularPortAndTransmission) {
    StartSimulator();
    std::unique_ptr<DataColor> driver = AttachedDriver();
    EXPECT_TRUE(driver->FilterDownload(8));
    EXPECT_EQ(Traffic(), "GE  ****:\r\n");
    EXPECT_EQ(driver->GetFilter(), 8);

    ClearTraffic();
    EXPECT_FALSE(driver->FilterDownload(5));
    EXPECT_EQ(Traffic(), "");

    // Transmission is switched on before the instrument answers, and stays.
    simulator->Override("GI  ****:", sim::Say("?\r\n"));
    EXPECT_FALSE(driver->FilterDownload(9));
    EXPECT_EQ(Traffic(), "GI  ****:\r\n");
    EXPECT_TRUE(driver->IsTransmissionMode());
    EXPECT_EQ(driver->GetFilter(), 9);
    EXPECT_TRUE(driver->FilterDownload(7) == false);  // still refused by the instrument...
    EXPECT_FALSE(driver->IsTransmissionMode());       // ...but the mode is reflection again
}

TEST_F(DatacolorDriverTest, ApertureUVFilterAndDeviceInformation) {
    StartSimulator();
    std::unique_ptr<DataColor> driver = AttachedDriver();
    EXPECT_TRUE(driver->SendAperture(1));
    EXPECT_EQ(Traffic(), "AN  ****:\r\n*:\r\n");
    EXPECT_EQ(driver->GetApertureFromStatus(), 1);

    ClearTraffic();
    EXPECT_TRUE(driver->SendUVFilter(3));
    EXPECT_EQ(Traffic(), "F003****:\r\n*:\r\n");
    EXPECT_EQ(driver->GetUVFilterFromStatus(), 3);

    // Without an acknowledgement the aperture reply is not awaited.
    ClearTraffic();
    simulator->Override("AM  ****:", sim::Say("?\r\n"));
    EXPECT_FALSE(driver->SendAperture(2));
    EXPECT_EQ(Traffic(), "AM  ****:\r\n");

    ClearTraffic();
    const String line = driver->ReadDeviceInfo();
    EXPECT_EQ(Traffic(), "H   ****:\r\n*:\r\n");
    EXPECT_EQ(line, simulator->GetState().deviceInfo);
    ASSERT_TRUE(datacolor::ParseDeviceInfo(driver->GetDeviceInfo(), line));
    EXPECT_TRUE(driver->GetDeviceInfo().transmissionSupported);
    EXPECT_EQ(driver->GetDeviceInfo().deviceName, "SpectraFlash 600");

    simulator->Override("H   ****:", sim::Say("?\r\n"));
    EXPECT_EQ(driver->ReadDeviceInfo(), "unsupported");

    // Acknowledged but refused: no 'x' where the instrument puts it.
    simulator->Override("AS  ****:", sim::Say("*AS  ****:    -\r\n"));
    EXPECT_FALSE(driver->SendAperture(3));
    simulator->Override("F001****:", sim::Say("*F001****:     -\r\n"));
    EXPECT_FALSE(driver->SendUVFilter(1));
    simulator->Override("F002****:", sim::Say("?\r\n"));
    EXPECT_FALSE(driver->SendUVFilter(2));
}

TEST_F(DatacolorDriverTest, CalibrateThenMeasureExcluded) {
    WriteTiles();
    datacolorsim::State state;
    state.mode = 'E';
    state.white = Flat(50.0);
    state.sample = Flat(40.0);
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();

    ASSERT_TRUE(driver->Calibration());
    EXPECT_EQ(Traffic(), std::string("R  \xFF****:\r\n") + "*:\r\n" + "B2R ****:\r\n" + "*:\r\n" + "W2R ****:\r\n" + "*:\r\n");
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"T12", "T13", "T14"}));
    EXPECT_TRUE(driver->IsExcludedCalibrated());
    EXPECT_FALSE(driver->IsIncludedCalibrated());
    EXPECT_DOUBLE_EQ(driver->GetMeasuredWhite(true)[17], 50.0);

    ClearTraffic();
    ASSERT_TRUE(driver->ExecMeasurement());
    EXPECT_EQ(Traffic(), Repeat(kStatusExchange, 3) + "*:\r\n" + "M1@R****:\r\n" + "*:\r\n");
    EXPECT_TRUE(boxes.empty());
    for (double v : Spectrum(*driver)) EXPECT_NEAR(v, 40.0 * 1.9, 1e-4);

    // More data lines than the instrument ever sends: the first ones count.
    state.sample = Flat(25.0);
    simulator->SetState(state);
    simulator->Override("M1@R****:", sim::Say("*E header\r\n" + DataBlock(Flat(25.0), 8) + DataBlock(Flat(1.0), 30)),
                        true);
    ASSERT_TRUE(driver->ExecMeasurement());
    for (double v : Spectrum(*driver)) EXPECT_NEAR(v, 25.0 * 1.9, 1e-4);
}

TEST_F(DatacolorDriverTest, MeasurementRepliesThatAreRefused) {
    WriteTiles();
    datacolorsim::State state;
    state.mode = 'E';
    state.white = Flat(50.0);
    state.sample = Flat(40.0);
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();
    ASSERT_TRUE(driver->Calibration());
    ASSERT_TRUE(driver->ExecMeasurement());
    const std::vector<double> before = Spectrum(*driver);

    struct Case {
        const char* name;
        std::string reply;
        double raw;  // what the raw measurement holds afterwards
    };
    const Case cases[] = {
        {"seven data lines", "*E header\r\n" + DataBlock(Flat(10.0), 7), 40.0},
        {"header of no mode", "*X header\r\n" + DataBlock(Flat(12.0), 8), 12.0},
        {"lines too short for their fields", "*E header\r\n" + Repeat("0000123 00\r\n", 8), 12.0},
        {"no acknowledgement", "?\r\n", 12.0},
    };
    for (const Case& c : cases) {
        simulator->Override("M1@R****:", sim::Say(c.reply), true);
        EXPECT_FALSE(driver->ExecMeasurement()) << c.name;
        EXPECT_EQ(Spectrum(*driver), before) << c.name;
        EXPECT_DOUBLE_EQ(driver->GetRawMeasurement()[0], c.raw) << c.name;
    }
}

// A measurement is only as good as the white of the mode it was taken in:
// without it the correction would give zeros and call them a spectrum.
TEST_F(DatacolorDriverTest, NoSpectrumWithoutTheWhiteOfTheMeasuredMode) {
    WriteTiles();
    datacolorsim::State state;
    state.mode = 'I';
    state.white = Flat(80.0);
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();
    ASSERT_TRUE(driver->Calibration());
    ASSERT_TRUE(driver->ExecMeasurement());
    const std::vector<double> before = Spectrum(*driver);

    // Ready by the status (included), but the reply says it measured excluded,
    // a mode never calibrated.
    simulator->Override("M1@R****:", sim::Say("*E header\r\n" + DataBlock(Flat(30.0), 8)), true);
    EXPECT_FALSE(driver->ExecMeasurement());
    EXPECT_EQ(Spectrum(*driver), before);

}

// Every measurement is divided by the white: one that measured nothing in a
// band fails its calibration where the user sees it, and leaves the mode
// uncalibrated, so a measurement asks for a calibration again.
TEST_F(DatacolorDriverTest, AWhiteWithABandOfZeroFailsTheCalibration) {
    WriteTiles();
    datacolorsim::State state;
    state.mode = 'I';
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();
    ASSERT_TRUE(driver->Calibration());
    ASSERT_TRUE(driver->ExecMeasurement());
    const std::vector<double> before = Spectrum(*driver);

    state.white[20] = 0.0;
    simulator->SetState(state);
    ClearTraffic();
    EXPECT_FALSE(driver->Calibration());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"T12", "T13", "error T15"}));
    EXPECT_FALSE(driver->IsIncludedCalibrated());
    const std::vector<std::string> log = sandbox.LogLines("DataColor");
    EXPECT_NE(std::find(log.begin(), log.end(), "White step measured 0 at 580 nm"), log.end());

    ClearTraffic();
    warningAnswers = {MessageBox::Cancel};
    EXPECT_FALSE(driver->ExecMeasurement());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"warning T16"}));
    EXPECT_EQ(Spectrum(*driver), before);

    // A good white mends it.
    state.white[20] = 80.0;
    simulator->SetState(state);
    EXPECT_TRUE(driver->Calibration());
    EXPECT_TRUE(driver->ExecMeasurement());
}

TEST_F(DatacolorDriverTest, NotReadyAsksForACalibration) {
    WriteTiles();
    datacolorsim::State state;
    state.mode = 'E';
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();
    ASSERT_TRUE(driver->Calibration());

    // Instrument now in the included mode, which was never calibrated.
    state.mode = 'I';
    simulator->SetState(state);
    ClearTraffic();
    warningAnswers = {MessageBox::Cancel};
    EXPECT_FALSE(driver->ExecMeasurement());
    EXPECT_EQ(Traffic(), Repeat(kStatusExchange, 3));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"warning T16"}));

    // Confirmed: calibrate, say so, then measure.
    ClearTraffic();
    warningAnswers = {MessageBox::Ok};
    EXPECT_TRUE(driver->ExecMeasurement());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"warning T16", "T12", "T13", "T14", "T20"}));
    EXPECT_TRUE(driver->IsIncludedCalibrated());
    for (double v : Spectrum(*driver)) EXPECT_NEAR(v, 40.0 / 80.0 * 90.0, 1e-4);
}

TEST_F(DatacolorDriverTest, CalibrationFailures) {
    WriteTiles();
    StartSimulator();
    std::unique_ptr<DataColor> driver = AttachedDriver();

    // Black step reports an error at position 8: no white prompt.
    simulator->Override("B2R ****:", sim::Say("*B2R ****E\r\n"), true);
    EXPECT_FALSE(driver->Calibration());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"T12", "error T15"}));

    // White step refused at position 2: no data lines are read.
    ClearTraffic();
    simulator->Override("W2R ****:", sim::Say("*I x\r\n"), true);
    EXPECT_FALSE(driver->Calibration());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"T12", "T13", "error T15"}));
    EXPECT_EQ(Traffic().substr(Traffic().size() - 11), "W2R ****:\r\n");
    EXPECT_FALSE(driver->IsIncludedCalibrated());

    // A white step whose data lines are too few.
    ClearTraffic();
    simulator->Override("W2R ****:", sim::Say("*I  W2R ok\r\n" + DataBlock(Flat(80.0), 7)), true);
    EXPECT_FALSE(driver->Calibration());
    EXPECT_FALSE(driver->IsIncludedCalibrated());

    // A black step answered with an empty line is judged by the status line
    // instead: an error at its position 8 fails, a clean one goes on.
    // Mode, aperture, blank, UV code, positions 6 to 14 (8 the error), model,
    // firmware.
    const std::string failedStatus = "*IX 000" + std::string("00E000000") + "s2.31" + std::string(20, ' ') + "\r\n";
    for (const auto& [status, ok] : {std::pair{failedStatus, false}, std::pair{std::string(), true}}) {
        ClearTraffic();
        simulator->Override("B2R ****:", sim::Say("*\r\n"), true);
        if (!status.empty()) simulator->Override("S   ****:", sim::Say(status), true);
        EXPECT_EQ(driver->Calibration(), ok) << status;
        const std::vector<std::string> want =
            ok ? std::vector<std::string>{"T12", "T13", "T14"} : std::vector<std::string>{"T12", "error T15"};
        EXPECT_EQ(BoxTexts(), want) << status;
        EXPECT_NE(Traffic().find("B2R ****:\r\nS   ****:\r\n"), std::string::npos) << status;
    }

    // No acknowledgement to either step: nothing more is sent after it.
    for (const char* step : {"B2R ****:", "W2R ****:"}) {
        ClearTraffic();
        simulator->Override(step, sim::Say("?\r\n"), true);
        EXPECT_FALSE(driver->Calibration()) << step;
        const std::string traffic = Traffic();
        EXPECT_EQ(traffic.substr(traffic.size() - 11), std::string(step) + "\r\n") << step;
        EXPECT_EQ(boxes.back().text, "T15") << step;
    }

}

TEST_F(DatacolorDriverTest, CalibrationWithoutTileStoresTheWhiteButFails) {
    const std::string tile = WriteFile("inc.dat", TileFile(Flat(90.0)));
    UserConfig::Instance().WriteKey("DATACOLOR", "WTIncPath", sandbox.Dir().File("not-yet.dat"));
    datacolorsim::State state;
    state.white = Flat(60.0);
    state.sample = Flat(30.0);
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();

    EXPECT_FALSE(driver->Calibration());
    EXPECT_TRUE(driver->IsIncludedCalibrated());
    EXPECT_DOUBLE_EQ(driver->GetMeasuredWhite(false)[0], 60.0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"T12", "T13", "error T2 " + sandbox.Dir().File("not-yet.dat") + " T17",
                                                    "error T15"}));

    // Once the tile is there, the stored white serves without a new
    // calibration.
    ASSERT_TRUE(driver->LoadWhiteTile(false, tile));
    ClearTraffic();
    ASSERT_TRUE(driver->ExecMeasurement());
    EXPECT_TRUE(boxes.empty());
    for (double v : Spectrum(*driver)) EXPECT_NEAR(v, 30.0 / 60.0 * 90.0, 1e-4);
}

TEST_F(DatacolorDriverTest, TransmissionMeasuresWithTheIncludedWhite) {
    WriteTiles();
    UserConfig::Instance().WriteKey("DATACOLOR", "TransmissionMode", "TRUE");
    datacolorsim::State state;
    state.white = Flat(80.0);
    state.sample = Flat(20.0);
    StartSimulator(state);
    std::unique_ptr<DataColor> driver = AttachedDriver();
    ASSERT_TRUE(driver->IsTransmissionMode());
    ASSERT_TRUE(driver->Calibration());
    ClearTraffic();
    // Transmission asks for no status for the filter (it is 9 by itself).
    ASSERT_TRUE(driver->ExecMeasurement());
    EXPECT_EQ(Traffic(), kStatusExchange + "*:\r\n" + "M1@T****:\r\n" + "*:\r\n");
    EXPECT_TRUE(boxes.empty());
    for (double v : Spectrum(*driver)) EXPECT_NEAR(v, 20.0 / 80.0 * 90.0, 1e-4);
}

TEST_F(DatacolorDriverTest, SilentGarbledAndVanishedInstrument) {
    WriteTiles();
    StartSimulator();
    simulator->Base().SetSilent(true);
    DataColor driver;
    EXPECT_FALSE(driver.AttachPort(OpenPort()));
    EXPECT_EQ(Traffic(), "*:\r\n");
    simulator->Base().SetSilent(false);

    // Line noise instead of the answer.
    simulator->Override("*:", sim::Say(std::string("\xFF\x00garbage\x13", 10) + "\r\n"), true);
    driver.ReleasePort();
    EXPECT_FALSE(driver.AttachPort(OpenPort()));
    driver.ReleasePort();
    ASSERT_TRUE(driver.AttachPort(OpenPort()));
    ASSERT_TRUE(driver.Calibration());

    // Gone in the middle of a measurement: false, and no longer connected.
    simulator->HangUpOn("M1@R****:");
    boxes.clear();
    EXPECT_FALSE(driver.ExecMeasurement());
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(driver.IsConnected());
}

}  // namespace
