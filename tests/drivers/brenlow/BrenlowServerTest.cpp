// The real server with a driver-library instrument chosen in the user ini:
// a fake driver library (or the fake Pixora library) in the driver folder of
// a private program folder, connected at start-up and used by a client
// through vireon-send. The libraries are steered through settings files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "PrivateFolders.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The 36 floats of a message-15 answer, or none when it is not a spectrum.
std::vector<float> SpectrumOf(const RunResult& answer) {
    const std::vector<std::string> bytes = Words(answer.out);
    if (bytes.size() != 146 || bytes.front() != "00") return {};
    std::vector<float> values;
    for (size_t i = 1; i + 4 < bytes.size(); i += 4) {
        uint32_t word = 0;
        for (int b = 3; b >= 0; --b) word = word << 8 | static_cast<uint32_t>(std::stoul(bytes[i + b], nullptr, 16));
        float value;
        std::memcpy(&value, &word, sizeof value);
        values.push_back(value);
    }
    return values;
}

class BrenlowServer : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path program = mProgram.Path();
        fs::copy(fs::path(BinDir()) / "language", program / "language", fs::copy_options::recursive);
        ::setenv("VIREON_PROGRAM_DIR", mProgram.Path().c_str(), 1);
        ::setenv("FAKE_DRIVER_SETTINGS", mProgram.File("driver-settings").c_str(), 1);
        ::setenv("FAKE_PIXORA_SETTINGS", mProgram.File("pixora-settings").c_str(), 1);
    }
    void TearDown() override {
        server.reset();
        for (const char* name : {"FAKE_DRIVER_SETTINGS", "FAKE_PIXORA_SETTINGS"}) ::unsetenv(name);
        ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
    }
    void Start(const std::string& device) {
        fs::create_directories(fs::path(sandbox.UserIni()).parent_path());
        std::ofstream(sandbox.UserIni()) << "[Settings]\nVendor=Talvex Brenlow\nDevice=" << device
                                         << "\nPort=0\nBaudrate=9600\n";
        server = StartServer(sandbox);
        ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    }
    // The library reads these at its next call.
    void Steer(const std::string& file, const std::string& lines) { std::ofstream(mProgram.File(file)) << lines; }

    TempDir mProgram;
    XdgSandbox sandbox;
    std::unique_ptr<Process> server;
};

TEST_F(BrenlowServer, DriverLibraryMeasuresAndCalibratesOrSaysItFailed) {
    const fs::path folder = fs::path(mProgram.Path()) / "Drivers" / "Ostelk" / "FakeOne";
    fs::create_directories(folder);
    fs::copy_file(FAKE_DRIVER_LIBRARY, folder / "FakeOne.so");
    Start("FakeOne");

    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nFAKEONE\n");
    // Nothing measured yet.
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, "01\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");
    std::vector<float> spectrum = SpectrumOf(Send({"15", "i:9", "i:0"}));
    ASSERT_EQ(spectrum.size(), 36u);
    EXPECT_EQ(spectrum[0], 0.0f);  // the library starts at 400 nm
    EXPECT_EQ(spectrum[2], 400.0f);

    // A failing measurement is a failure, and the spectrum before it is gone.
    Steer("driver-settings", "measure 4\n");
    EXPECT_EQ(Send({"28"}).out, "01\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, "01\n");
    Steer("driver-settings", "measure 0\nstart 380\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");
    spectrum = SpectrumOf(Send({"15", "i:9", "i:0"}));
    ASSERT_EQ(spectrum.size(), 36u);
    EXPECT_EQ(spectrum[0], 380.0f);

    EXPECT_EQ(Send({"29"}).out, "00\n");
    // The unattended server declines to repeat a failed calibration.
    Steer("driver-settings", "calibrate 5\n");
    EXPECT_EQ(Send({"29"}).out, "01\n");
    // A 45/0 instrument is not calibrated through its library.
    Steer("driver-settings", "calibrate 0\ngeometry 0\n");
    EXPECT_EQ(Send({"29"}).out, "01\n");

    const std::vector<std::string> log = ReadLines(sandbox.ProcessLog());
    size_t at = FindLogLine(log, "QMTServ", "ExecMeasurement - begin");
    for (const char* line : {"IsConnected - begin", "IsConnected - end", "IsCalibrated - begin", "IsCalibrated - end",
                             "Measure - begin", "Measure - end", "ExecMeasurement - end"}) {
        ASSERT_NE(at, std::string::npos) << line;
        at = FindLogLine(log, "QMTServ", line, at);
    }
    EXPECT_NE(at, std::string::npos);
    EXPECT_NE(FindLogLine(log, "QMTServ", "Calibration - begin"), std::string::npos);
    EXPECT_NE(FindLogLine(log, "QMTServ", "SC: 0"), std::string::npos);
}

// After a calibration or a filter switch message 15 hands out nothing until
// the next measurement: the switch measures to make this library take the
// filter over, and that spectrum was asked for by nobody.
TEST_F(BrenlowServer, NoSpectrumAfterACalibrationOrAFilterSwitch) {
    const fs::path folder = fs::path(mProgram.Path()) / "Drivers" / "Ostelk" / "FakeOne";
    fs::create_directories(folder);
    fs::copy_file(FAKE_DRIVER_LIBRARY, folder / "FakeOne.so");
    Steer("driver-settings", "lazy 1\n");
    Start("FakeOne");

    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(SpectrumOf(Send({"15", "i:9", "i:0"})).size(), 36u);
    EXPECT_EQ(Send({"29"}).out, "00\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, "01\n");

    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(SpectrumOf(Send({"15", "i:9", "i:0"})).size(), 36u);
    Steer("driver-settings", "lazy 1\nstart 380\n");
    EXPECT_EQ(Send({"101", "c:8"}).out, "00 01\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, "01\n");
    const std::vector<std::string> log = ReadLines(sandbox.ProcessLog());
    const size_t download = FindLogLine(log, "QMTServ", "FilterDownload - begin");
    const size_t measured = FindLogLine(log, "QMTServ", "Measure - end", download);
    ASSERT_NE(measured, std::string::npos) << "the switch measured";
    EXPECT_LT(measured, FindLogLine(log, "QMTServ", "FilterDownload - end", download));

    EXPECT_EQ(Send({"28"}).out, "00\n");
    const std::vector<float> spectrum = SpectrumOf(Send({"15", "i:9", "i:0"}));
    ASSERT_EQ(spectrum.size(), 36u);
    EXPECT_EQ(spectrum[0], 380.0f);
}

TEST_F(BrenlowServer, PixoraMeasuresAndCalibratesOrSaysItFailed) {
    // The language file decides which names select the Pixora (text 18 of
    // "QMTEinstellung"); this one makes it "Pixora".
    const std::string texts = mProgram.File("language/QMTSer.en.txt");
    std::string content = ReadFile(texts);
    content = std::regex_replace(content, std::regex("\n18 = [^\n]*"), "\n18 = Pixora");
    std::ofstream(texts) << content;
    fs::copy_file(FAKE_PIXORA_LIBRARY, mProgram.File("Pixora.so"));
    Start("Pixora");

    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nPixora\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");
    std::vector<float> spectrum = SpectrumOf(Send({"15", "i:9", "i:0"}));
    ASSERT_EQ(spectrum.size(), 36u);
    EXPECT_FLOAT_EQ(spectrum[35], 0.85f);

    // The library clears its spectrum when a trigger fails: zeros are no measurement.
    Steer("pixora-settings", "fake.trigger 1\n");
    EXPECT_EQ(Send({"28"}).out, "01\n");
    EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, "01\n");
    Steer("pixora-settings", "fake.trigger 0\nfake.calibrate 1\n");
    EXPECT_EQ(Send({"29"}).out, "01\n");
    Steer("pixora-settings", "fake.calibrate 0\n");
    EXPECT_EQ(Send({"29"}).out, "00\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(SpectrumOf(Send({"15", "i:9", "i:0"})).size(), 36u);
}

}  // namespace
