// Client requests whose answer depends on what the instrument reports: the
// serial number as a number (9), the measurement modes (101) and the filter
// list (130), against an instrument of another family that the test scripts.
#include <gtest/gtest.h>

#include "ServerTestKit.h"

using namespace servertest;

namespace {

TEST(ClientRequests, SerialNumberOnlyWhenItIsADecimalNumber) {
    Server server;
    server.ConnectOther();
    const struct {
        const char* serial;
        const char* answer;
    } cases[] = {
        {"4711", "00 67 12 00 00"},
        {"SN-4711", "01"},  // letters: no number
        {"4711a", "01"},    // the whole text must be the number
        {" 4711", "01"},
        {"", "01"},
        {"0", "01"},  // 0 counts as no serial number
        {"99999999999", "01"},  // beyond an int
    };
    for (const auto& c : cases) {
        server.Other().serialNumber = c.serial;
        EXPECT_EQ(server.Request(9).Hex(), c.answer) << '"' << c.serial << '"';
    }
}

// Codes 7 to 9 set transmission and specular component in turn; the answer
// is the second call's result.
TEST(ClientRequests, MeasurementModesSevenToNineAnswerTheSecondCall) {
    const struct {
        int transmission, specularExcluded;  // what the instrument accepts
        int code;
        std::vector<std::string> calls;
        const char* answer;
    } cases[] = {
        {0, 1, 7, {"SetTransmission 0", "SetSpecularExcluded 0"}, "00 00"},
        {0, 1, 8, {"SetTransmission 0", "SetSpecularExcluded 1"}, "00 01"},
        {0, 1, 9, {"SetSpecularExcluded 0", "SetTransmission 1"}, "00 00"},
        {1, 0, 7, {"SetTransmission 0", "SetSpecularExcluded 0"}, "00 01"},
        {1, 0, 8, {"SetTransmission 0", "SetSpecularExcluded 1"}, "00 00"},
        {1, 0, 9, {"SetSpecularExcluded 0", "SetTransmission 1"}, "00 01"},
    };
    Server server;
    server.ConnectOther();
    for (const auto& c : cases) {
        OtherScript& other = server.Other();
        other.transmission = c.transmission;
        other.specularExcluded = c.specularExcluded;
        other.calls.clear();
        EXPECT_EQ(server.Request(101, {"c:" + std::to_string(c.code)}).Hex(), c.answer) << "code " << c.code;
        EXPECT_EQ(other.calls, c.calls) << "code " << c.code;
    }
}

TEST(ClientRequests, FilterListOfAConnectedInstrument) {
    Server server;
    EXPECT_EQ(server.Request(130).Hex(), "01");  // no instrument
    server.ConnectOther();
    EXPECT_EQ(server.Request(130).Hex(), "01");  // no filters
    // Indexes 0 to 3 are the filter codes 1, 2, 3 and 5, as shorts.
    server.Other().filters = {0, 1, 2, 3};
    EXPECT_EQ(server.Request(130).Hex(), "00 04 00 01 00 02 00 03 00 05 00");
    server.Other().filters = {3};
    EXPECT_EQ(server.Request(130).Hex(), "00 01 00 05 00");
}

}  // namespace
