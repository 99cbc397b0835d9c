// The Datacolor protocol's pure parts: command bytes, status positions,
// device information and the fixed-width value parser.
#include <gtest/gtest.h>

#include "DatacolorProtocol.h"

using namespace datacolor;

namespace {

// 38 fields of the given width, field k holding the number k * 100 + 1
// (so band i reads (i + 2) + 0.01), laid out fieldsPerLine to a line.
std::vector<String> Fields(int fieldsPerLine, int width, int count = 40) {
    std::vector<String> lines;
    for (int k = 0; k < count; ++k) {
        if (k % fieldsPerLine == 0) lines.emplace_back();
        std::string number = std::to_string(k * 100 + 1);
        lines.back() += std::string(static_cast<size_t>(width - 1) - number.size(), '0') + number + " ";
    }
    return lines;
}

TEST(DatacolorProtocol, CommandBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {StatusCommand(), "S   ****:"},
        {DeviceInfoCommand(), "H   ****:"},
        {ReadyCommand(), std::string("R  \xFF****:")},
        {SpecularCommand(false), "GI  ****:"},
        {SpecularCommand(true), "GE  ****:"},
        {ApertureCommand(2), "AM  ****:"},
        {ApertureCommand(5), "AA  ****:"},
        {ApertureCommand(7), "A  ****:"},
        {UVFilterCommand(3), "F003****:"},
        {UVFilterCommand(4), "F****:"},
        {MeasureCommand(false), "M1@R****:"},
        {MeasureCommand(true), "M1@T****:"},
        {BlackCommand(), "B2R ****:"},
        {WhiteCommand(), "W2R ****:"},
        {PresenceCommand(), "*:"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(DatacolorProtocol, StatusPositions) {
    // mode, aperture, blank, UV code, 9 fillers, model, firmware, rest.
    const String status = "EN 002000000000x1.07" + std::string(20, ' ');
    ASSERT_EQ(status.size(), 40u);
    EXPECT_EQ(FilterFromStatus(status), 8);
    EXPECT_EQ(ApertureIndexFromStatus(status), 1);
    EXPECT_EQ(UVFilterIndexFromStatus(status), 2);
    EXPECT_EQ(ModelIndex(ModelLetterFromStatus(status)), 2);
    EXPECT_EQ(FirmwareFromStatus(status), "1.07");

    struct Case { String status; int filter, aperture, uv; String firmware; };
    const Case cases[] = {
        {"", 1, 7, 4, "Error"},              // no status line at all
        {"IM 9", 7, 2, 4, ""},               // cut short: nothing read past its end
        {"I? 003", 7, 6, 3, ""},
        {"xU 000", 1, 4, 0, ""},
        {"EA 001", 8, 5, 1, ""},
        {"Eq 001", 8, 7, 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilterFromStatus(c.status), c.filter) << c.status;
        EXPECT_EQ(ApertureIndexFromStatus(c.status), c.aperture) << c.status;
        EXPECT_EQ(UVFilterIndexFromStatus(c.status), c.uv) << c.status;
        EXPECT_EQ(FirmwareFromStatus(c.status), c.firmware) << c.status;
    }
    EXPECT_EQ(ModelLetterFromStatus("IM 9"), '\0');

    // Every aperture the driver can send reads back from the status as itself.
    for (int index = 0; index < 6; ++index) {
        const String status = String("I") + ApertureCommand(index)[1] + " 000";
        EXPECT_EQ(ApertureIndexFromStatus(status), index) << status;
    }
}

TEST(DatacolorProtocol, ModelsAperturesAndFilters) {
    EXPECT_EQ(ModelName(ModelIndex('a')), "SpectraFlash 300");
    EXPECT_EQ(ModelName(ModelIndex('r')), "DataFlash 100 / Mercury");
    EXPECT_EQ(ModelName(ModelIndex('e')), "Elrepho 3000");
    EXPECT_EQ(ModelIndex('q'), kUnknownModel);
    EXPECT_EQ(ModelName(ModelIndex('q')), "Unknown");
    EXPECT_EQ(ModelIndex('S'), kUnknownModel);  // letters are lower case

    EXPECT_EQ(ApertureName(7), "unknown");
    EXPECT_EQ(ApertureName(4), "USAV");
    EXPECT_EQ(ApertureIndex("XUSAV"), 5);
    EXPECT_EQ(ApertureIndex("usav"), 7);
    EXPECT_EQ(UVFilterName(-1), "unknown");
    EXPECT_EQ(UVFilterIndex("420 nm"), 2);
    EXPECT_EQ(UVFilterIndex("420nm"), 5);
    // Handed out as copies: changing one leaves the next call alone.
    std::vector<String> names = ApertureNames();
    names[0] = "changed";
    EXPECT_EQ(ApertureNames()[0], "XLAV");
    EXPECT_EQ(UVFilterNames().size(), 4u);
}

TEST(DatacolorProtocol, DeviceInformation) {
    const char* const modes = "AFMNSWafz";
    const int wanted[] = {0, 1, 2, 3, 4, 5, 0, 1, 6};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ParseControlMode(modes[i]), wanted[i]) << modes[i];

    DatacolorDeviceInfo info;
    info.deviceName = "SpectraFlash 600";
    //                0    5    10   15   20   25   30
    const String line = "Am004SYNYNY010BF4001031024A010209NX";
    ASSERT_TRUE(ParseDeviceInfo(info, line));
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.deviceName, "SpectraFlash 600");
    EXPECT_EQ(info.specularPortControl, 0);
    EXPECT_EQ(info.uvFilterControl, 2);
    EXPECT_EQ(info.uvFilterSteps, 4);
    EXPECT_EQ(info.viewAreaControl, 4);
    EXPECT_EQ((std::vector<bool>{info.usavSupported, info.savSupported, info.lavSupported, info.xlavSupported}),
              (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(info.variableAperture);
    EXPECT_EQ(info.variableApertureSteps, 10);
    EXPECT_TRUE(info.reflectionSupported);
    EXPECT_TRUE(info.transmissionSupported);
    EXPECT_FALSE(info.remoteTriggerSupported);
    EXPECT_TRUE(info.featureButtonSupported);
    EXPECT_EQ(info.startWavelength, 400);
    EXPECT_EQ(info.bandWidth, 10);
    EXPECT_EQ(info.numberOfBands, 31);
    EXPECT_EQ(info.numberOfDiodes, 24);
    EXPECT_EQ(info.protocolLevel, 9);
    EXPECT_FALSE(info.apertureDetection);
    EXPECT_TRUE(info.automeasureSupported);

    // "unsupported" and a line cut before character 34 leave it not valid.
    for (const String& bad : {String(kUnsupported), line.substr(0, 34), String()}) {
        DatacolorDeviceInfo other;
        other.valid = true;
        EXPECT_FALSE(ParseDeviceInfo(other, bad)) << bad;
        EXPECT_FALSE(other.valid);
    }
}

TEST(DatacolorProtocol, ParseValuesLayouts) {
    // Tile layout (10 x 7) and measurement layout (5 x 8).
    for (auto [perLine, width] : {std::pair{10, 7}, std::pair{5, 8}}) {
        double out[36] = {};
        ASSERT_TRUE(ParseValues(Fields(perLine, width), out, perLine, width)) << perLine;
        for (int i = 0; i < 36; ++i) EXPECT_DOUBLE_EQ(out[i], (i + 2) + 0.01) << perLine << " band " << i;
    }
    // The third field with the digits 009512 is 95.12 at 380 nm, whatever
    // the first two fields hold.
    std::vector<String> lines = Fields(10, 7);
    lines[0] = "abcdef?xyz-12 009512 " + lines[0].substr(21);
    double out[36] = {};
    ASSERT_TRUE(ParseValues(lines, out, 10, 7));
    EXPECT_DOUBLE_EQ(out[0], 95.12);
}

TEST(DatacolorProtocol, ParseValuesRefusesMissingFields) {
    double out[36];
    for (double& v : out) v = -1.0;
    std::vector<String> cut = Fields(5, 8);
    cut[7].resize(8 * 2);  // field 37 is missing
    std::vector<String> few = Fields(5, 8, 35);
    for (const auto& lines : {cut, few, std::vector<String>{}}) {
        EXPECT_FALSE(ParseValues(lines, out, 5, 8));
        EXPECT_EQ(out[0], -1.0);
    }
    // A field that is no number reads as 0.
    std::vector<String> text = Fields(5, 8);
    text[0].replace(16, 7, "abcdefg");
    ASSERT_TRUE(ParseValues(text, out, 5, 8));
    EXPECT_EQ(out[0], 0.0);
}

}  // namespace
