// The real server with a KV40 chosen in the user ini, connected at start-up
// to the KV40 simulator program, used by a client through vireon-send.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"

using namespace testsupport;

namespace {

void WriteKV40Ini(const XdgSandbox& sandbox, const std::string& devicePath) {
    std::filesystem::create_directories(std::filesystem::path(sandbox.UserIni()).parent_path());
    std::ofstream(sandbox.UserIni()) << "[Settings]\nDevice=KV 40\nVendor=Talvex Brenlow\nPort=0\nBaudrate=9600\n\n"
                                        "[SerialDevices]\nCOM1="
                                     << devicePath << "\n";
}

TEST(KV40Server, ConnectsAtStartUpCalibratesMeasuresAndFetches) {
    XdgSandbox sandbox;
    testsupport::Simulator sim(BinDir() + "/vireon-kv40sim", {"--level", "0.5", "--uncalibrated"});
    ASSERT_TRUE(sim.Ok());
    WriteKV40Ini(sandbox, sim.DevicePath());
    std::unique_ptr<Process> server = StartServer(sandbox);
    ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());

    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nKV40\n");
    // Uncalibrated: the unattended server answers No to the recalibration question.
    EXPECT_EQ(Send({"28"}).out, "01\n");
    EXPECT_EQ(Send({"29"}).out, "00\n");
    EXPECT_EQ(Send({"28"}).out, "00\n");

    // 36 floats of 0.5 (00 00 00 3f) between the status and a closing 0.
    std::vector<std::string> spectrum = Words(Send({"15", "i:9", "i:0"}).out);
    ASSERT_EQ(spectrum.size(), 146u);
    EXPECT_EQ(spectrum.front(), "00");
    EXPECT_EQ(spectrum.back(), "00");
    for (size_t i = 1; i + 1 < spectrum.size(); i += 4)
        ASSERT_EQ(spectrum[i] + spectrum[i + 1] + spectrum[i + 2] + spectrum[i + 3], "0000003f") << i;

    // Each failing reply to the measurement fails the request, and the block
    // the instrument still holds (the 0.5 one) is not handed out as new.
    ASSERT_TRUE(sim.Control("level 0.25"));
    for (const char* reply : {"XER\\x2001\\r", "Z\\r", ""}) {
        ASSERT_TRUE(sim.Control(std::string("reply M0 ") + reply));
        EXPECT_EQ(Send({"28"}).out, "01\n") << reply;
        EXPECT_EQ(Send({"15", "i:9", "i:0"}).out, "01\n") << reply;
    }
    EXPECT_EQ(Send({"28"}).out, "00\n");
    spectrum = Words(Send({"15", "i:9", "i:0"}).out);
    ASSERT_EQ(spectrum.size(), 146u);
    EXPECT_EQ(spectrum[1] + spectrum[2] + spectrum[3] + spectrum[4], "0000803e");  // 0.25

    // A calibration that the instrument refuses, and one it confirms late.
    ASSERT_TRUE(sim.Control("reply K XER\\x2001\\r"));
    EXPECT_EQ(Send({"29"}).out, "01\n");
    ASSERT_TRUE(sim.Control("delay K 1500"));
    EXPECT_EQ(Send({"29"}).out, "00\n");

    // An instrument that stops answering fails the request.
    ASSERT_TRUE(sim.Control("silent on"));
    EXPECT_EQ(Send({"28"}).out, "01\n");
}

// The 802-byte block handed over as a 9600-baud line does: a byte a
// millisecond, or 16 bytes every 16 ms as a USB adapter passes them on. Both
// arrive well within the fetch's time-out, so the spectrum and the next
// measurement both succeed.
TEST(KV40Server, BlockAtTheLinesPaceArrivesWhole) {
    XdgSandbox sandbox;
    testsupport::Simulator sim(BinDir() + "/vireon-kv40sim", {"--level", "0.5"});
    ASSERT_TRUE(sim.Ok());
    WriteKV40Ini(sandbox, sim.DevicePath());
    std::unique_ptr<Process> server = StartServer(sandbox);
    ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());

    for (const char* pace : {"fault paced on", "fault split 16 16"}) {
        SCOPED_TRACE(pace);
        sim.Control("fault off");
        sim.Control(pace);
        EXPECT_EQ(Send({"28"}).out, "00\n");
        std::vector<std::string> spectrum = Words(Send({"15", "i:9", "i:0"}).out);
        ASSERT_EQ(spectrum.size(), 146u);
        EXPECT_EQ(spectrum.front(), "00");
        EXPECT_EQ(spectrum[1] + spectrum[2] + spectrum[3] + spectrum[4], "0000003f");  // 0.5
        EXPECT_EQ(Send({"28"}).out, "00\n");
    }
}

}  // namespace
