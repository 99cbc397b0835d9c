// The real server with the T71/T75 entry chosen in the user ini, connected
// at start-up to the T71/T73/T75 simulator program, used by clients through
// vireon-send and vireon-listen. Runs a second time under a decimal-comma
// locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Numbers.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {


// The first number of the "Remission" entry of a notice 43 line.
float FirstRemission(const std::string& line) {
    const std::vector<std::string> bytes = Words(line);
    std::string text;
    // "43", the String's 4-byte count, its bytes, the int 9.
    for (size_t i = 5; i + 4 < bytes.size(); ++i) text += static_cast<char>(Numbers::LeadingInteger(bytes[i], 16));
    const size_t at = text.find("Remission=");
    if (at == std::string::npos) return -1.0f;
    return static_cast<float>(Numbers::LeadingDouble(text.substr(at + 10)));
}

class T75Server : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UseEnvironmentLocale(), "");
        received = std::make_unique<ReceivedLog>(sandbox.Root().File("received.txt"));
        sim = std::make_unique<testsupport::Simulator>(BinDir() + "/vireon-t75sim",
                                                       std::vector<std::string>{"--record", received->Path()});
        ASSERT_TRUE(sim->Ok());
        // Values with decimals: a reader that stopped at the point would
        // lose them.
        std::string values = "values";
        for (int i = 0; i < 31; ++i) {
            values += " " + Numbers::Fixed(20.25 + 1.5 * i, 2);
            wanted.push_back(static_cast<float>((20.25 + 1.5 * i) / 100.0));
        }
        ASSERT_TRUE(sim->Control(values));
        std::filesystem::create_directories(std::filesystem::path(sandbox.UserIni()).parent_path());
        std::ofstream(sandbox.UserIni()) << "[Settings]\nVendor=Talvex Brenlow\nDevice=T71, T75\nPort=0\nBaudrate=9600\n\n"
                                            "[SerialDevices]\nCOM1="
                                         << sim->DevicePath() << "\n";
        server = StartServer(sandbox);
        ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    }

    XdgSandbox sandbox;
    std::unique_ptr<ReceivedLog> received;
    std::vector<float> wanted;
    std::unique_ptr<testsupport::Simulator> sim;
    std::unique_ptr<Process> server;
};

TEST_F(T75Server, IdentifiedConditionSetAndMeasured) {
    // Identified, reset and read (the first command of the process wakes the
    // instrument with a blank: the machine has run more than 30 s).
    EXPECT_EQ(received->Fresh(7).substr(0, 7), " v\rp\rv\r");
    EXPECT_EQ(Send({"--decode", "c,S", "14"}).out, "0\nORVANA 9\n");
    EXPECT_EQ(Send({"--decode", "c,i", "8"}).out, "0\n210\n");

    // D65 (2) and the 2-degree observer (0); density standard and white base
    // as the client sends them.
    received->Fresh();
    EXPECT_EQ(Send({"27", "l:2", "l:1", "l:2", "l:0"}).out, "00\n");
    EXPECT_EQ(received->Fresh(4), "12y\r");
    EXPECT_EQ(Send({"--decode", "c,l,l,l,l,l", "26"}).out, "0\n2\n1\n2\n0\n1\n");

    EXPECT_EQ(Send({"28"}).out, "00\n");
    EXPECT_EQ(received->Fresh(4), "m\rg\r");
    const std::vector<std::string> answer = Words(Send({"15", "i:9", "i:0"}).out);
    ASSERT_EQ(answer.size(), 146u);
    EXPECT_EQ(answer.front(), "00");
    const std::vector<float> spectrum = HexFloats(answer, 1, 36);
    for (size_t band = 2; band <= 32; ++band) EXPECT_EQ(spectrum[band], wanted[band - 2]) << band;
    EXPECT_EQ(spectrum[0], wanted[0]);
    EXPECT_EQ(spectrum[35], wanted[30]);

    // Always excluded, nothing to switch.
    EXPECT_EQ(Send({"101", "c:8"}).out, "00 01\n");
    EXPECT_EQ(Send({"101", "c:7"}).out, "00 00\n");
}

// A measurement whose reply is lost fails; the next one, answered whole,
// succeeds at once with its own spectrum, without waiting for the next
// device-state check to find the instrument again.
TEST_F(T75Server, MeasurementAfterAFailedOneSucceeds) {
    // Past the first device-state check: the next is 30 s away.
    ASSERT_TRUE(WaitFor([&] { return LogHas(sandbox, "Communication", "Device state: connected"); }, 10000))
        << ReadFile(sandbox.ProcessLog());
    ASSERT_TRUE(sim->Control("silent on"));
    EXPECT_EQ(Send({"28"}).out, "01\n");
    ASSERT_TRUE(sim->Control("silent off"));
    ASSERT_TRUE(sim->Control("values 42"));
    EXPECT_EQ(Send({"28"}).out, "00\n") << ReadFile(sandbox.ProcessLog());
    const std::vector<std::string> answer = Words(Send({"15", "i:9", "i:0"}).out);
    ASSERT_EQ(answer.size(), 146u);
    EXPECT_EQ(answer.front(), "00");
    for (float value : HexFloats(answer, 1, 36)) EXPECT_EQ(value, 0.42f);
}

TEST_F(T75Server, SpectraTakenAtTheInstrumentReachClientsInOrder) {
    auto listener = Listen("MEASAPP", "45", {"--count", "2", "--timeout", "20000"});
    ASSERT_TRUE(listener);
    // Past the server's first device-state check, which drops a spectrum
    // waiting at that moment.
    ASSERT_TRUE(WaitFor([&] { return LogHas(sandbox, "Communication", "Device state: connected"); }, 10000))
        << ReadFile(sandbox.ProcessLog());
    for (const char* level : {"50", "60.5"}) {
        ASSERT_TRUE(sim->Control(std::string("values ") + level));
        ASSERT_TRUE(sim->Control("measure"));
        // Each spectrum is read before the next is taken.
        const size_t notices = std::string(level) == "50" ? 1 : 2;
        EXPECT_TRUE(WaitFor([&] { return Lines(listener->Out()).size() >= notices; }, 10000)) << listener->Out();
    }
    const std::vector<std::string> lines = Lines(listener->Finish(20000));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 3), "43 ");
    EXPECT_EQ(FirstRemission(lines[0]), 0.50f);
    EXPECT_EQ(FirstRemission(lines[1]), static_cast<float>(60.5 / 100.0));
}

}  // namespace
