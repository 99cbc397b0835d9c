// A client browses the simulator's stored measurements through the real
// server with vireon-send and reads each one back as a measurement value.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ASCIIFile.h"
#include "MyMemoryBlock.h"
#include "QMTSimRunner.h"
#include "TPtMesswert.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// vireon-send's hex line as a block.
MyMemoryBlock Block(const std::string& line) {
    // Each group of hex digits becomes one byte, so "00 01" gives the bytes 0 and 1. The line
    // break at the end counts as white space and adds nothing.
    std::vector<uint8_t> bytes;
    std::istringstream in(line);
    std::string byte;
    while (in >> byte) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return MyMemoryBlock(bytes);
}

// Runs the client once for each request, so nothing is kept on the client's side between two
// calls. Handles have to be passed on by the test.
MyMemoryBlock Request(const std::vector<std::string>& args) {
    RunResult r = Send(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Block(r.out);
}

// Every flag: 41 bits.
const std::string kAllFlags[] = {"i:41", "x:FFFFFFFFFF01"};

struct Child {
    int handle, type;
    char match;
    std::string name;
};

std::vector<Child> Expand(int handle) {
    // Message 102 asks for the children of a handle that match the flags. The answer holds a
    // status and a count, then the first handle, then type, match and name for each child.
    MyMemoryBlock answer = Request({"102", "i:" + std::to_string(handle), kAllFlags[0], kAllFlags[1]});
    char status = 1;
    int count = 0, first = 0;
    answer >> status >> count;
    EXPECT_EQ(status, 0);
    // The first handle is sent only if there are children; reading it from an empty answer would
    // run past the end.
    if (count) answer >> first;
    std::vector<Child> children;
    for (int i = 0; i < count; ++i) {
        // Handles are not sent one by one. The children are numbered in sequence: with a first
        // handle of 5, the third child has handle 7.
        Child c{first + i, 0, 0, {}};
        answer >> c.type >> c.match >> c.name;
        children.push_back(c);
    }
    EXPECT_FALSE(answer.IsShort());
    return children;
}

std::array<float, 36> SimSpectrum(int seed) {
    std::array<float, 36> values;
    // The values are multiples of 1/32, which a float holds exactly, so they can be compared
    // without a tolerance. Seed 100 starts at 100 % 32 = 4, which gives 0.03125 * 4 + 0.0625 =
    // 0.1875.
    for (int i = 0; i < 36; ++i) values[i] = 0.03125f * static_cast<float>((seed + i) % 32) + 0.0625f;
    return values;
}

TEST(ObjectServiceEndToEnd, ClientReadsEveryStoredMeasurement) {
    XdgSandbox sandbox;
    // An instrument that reports in its own standard: the values arrive as stored.
    qmtsim::Profile profile;
    profile.name = "QMT 55";
    profile.serial = 55;
    profile.firmware = 150;
    qmtsim::QMTSimRunner sim(profile);
    sim.Start();
    sim.TakeMeasurement();
    std::filesystem::create_directories(std::filesystem::path(sandbox.UserIni()).parent_path());
    // The settings carry the path of the simulator's serial line, so the simulator is started
    // before they are written, and they are written before the server starts.
    std::ofstream(sandbox.UserIni()) << "[Settings]\nPort=0\nBaudrate=9600\n[SerialDevices]\nCOM1=" << sim.SlavePath()
                                     << "\n";
    auto server = StartServer(sandbox);
    ASSERT_TRUE(server) << ReadFile(sandbox.ProcessLog());
    // The server needs time to come up. The tree is asked for only once message 9 answers
    // something other than 01.
    ASSERT_TRUE(WaitFor([] { return Send({"9"}).out != "01\n"; }, 15000)) << ReadFile(sandbox.ProcessLog());

    // The root.
    MyMemoryBlock root = Request({"104", "i:0"});
    char status = 1;
    int type = 0;
    std::string text;
    root >> status >> type >> text;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(type, 7);
    EXPECT_NE(text.find("QMT"), std::string::npos) << text;
    EXPECT_EQ(Request({"103", "i:0", kAllFlags[0], kAllFlags[1]}).ToHex(), "00 01");

    std::vector<Child> children = Expand(0);
    ASSERT_EQ(children.size(), 5u);  // current, then each record with its record object
    // Pairs the position in the child list with the expected values. Positions 2 and 4 are left
    // out because they hold the record objects, which are no measurements.
    const std::vector<std::pair<int, std::array<float, 36>>> expected = {
        {0, SimSpectrum(1)}, {1, SimSpectrum(100)}, {3, SimSpectrum(101)}};
    for (const auto& [index, values] : expected) {
        SCOPED_TRACE(children[index].name);
        EXPECT_EQ(children[index].type, 6);
        EXPECT_EQ(children[index].match, 0);
        MyMemoryBlock object = Request({"104", "i:" + std::to_string(children[index].handle)});
        object >> status >> type >> text;
        ASSERT_EQ(status, 0);
        EXPECT_EQ(type, 6);
        std::istringstream in(text);
        ASCIIFile file(in);
        TPtMesswert value;
        ASSERT_TRUE(value.Read(file));
        EXPECT_EQ(value.GetState(), TPtMesswert::RemissionData);
        // The name from the child list and the ID inside the text come by separate messages and
        // must agree.
        EXPECT_EQ(value.GetName(), children[index].name);
        EXPECT_EQ(value.GetValues(), values);
        // Record 2 carries a filter; a text without one reads back without
        // its white base.
        if (index == 3) {
            EXPECT_EQ(ObjectText(value), text);
        }
    }

    // Record 2 has a reference.
    ASSERT_EQ(children[4].type, 8);
    // The record object matches the flags, while the measurements checked above do not.
    EXPECT_EQ(children[4].match, 1);
    // References hang below the record object and not below the measurement of the same record, so
    // it takes a second expansion to reach them.
    std::vector<Child> references = Expand(children[4].handle);
    ASSERT_EQ(references.size(), 1u);
    MyMemoryBlock object = Request({"104", "i:" + std::to_string(references[0].handle)});
    object >> status >> type >> text;
    std::istringstream in(text);
    ASCIIFile file(in);
    TPtMesswert reference;
    ASSERT_TRUE(reference.Read(file));
    EXPECT_EQ(reference.GetValues(), SimSpectrum(200));
    EXPECT_EQ(ObjectText(reference), text);

    // The session ends with message 3; the handles stay.
    EXPECT_EQ(Request({"3"}).ToHex(), "00");
    // A handle obtained before message 3 still answers with status 0.
    EXPECT_EQ(Request({"104", "i:" + std::to_string(references[0].handle)}).Bytes().at(0), 0);
    // For an unknown handle the answer is the status 1 alone, without type or text.
    EXPECT_EQ(Request({"104", "i:-1"}).ToHex(), "01");

    // The server goes first, so that it is not left talking to an instrument that has already
    // stopped.
    server.reset();
    sim.Stop();
}

}  // namespace
