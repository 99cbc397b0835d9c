// The device configuration file and the per-device user settings.
#include <gtest/gtest.h>

#include <fstream>

#include "ColourTypes.h"
#include "Config.h"
#include "EnumConverter.h"
#include "InstrumentTestKit.h"
#include "OrvanaDeviceConfigurationReader.h"
#include "OrvanaSettings.h"
#include "PrivateFolders.h"

namespace {

using Devices = std::map<std::string, OrvanaDeviceConfiguration>;

// The ASSERT here returns only from this helper, so the calling test goes on after a missing
// entry. Protocol comes before geometry in the parameters, the reverse of Instrument() below.
void Expect(const Devices& devices, const std::string& type, int protocol, int geometry, bool filter) {
    auto it = devices.find(type);
    ASSERT_NE(it, devices.end()) << type;
    EXPECT_EQ(it->second.GetProtocol(), protocol) << type;
    EXPECT_EQ(it->second.GetGeometry(), geometry) << type;
    EXPECT_EQ(it->second.CanChangePhysicalFilter(), filter) << type;
}

// The arguments are pasted in unescaped, so they must not contain XML special characters unless a
// malformed file is wanted.
std::string Instrument(const std::string& type, const std::string& geometry, const std::string& protocol,
                       const std::string& filter) {
    return "<Instrument Type=\"" + type + "\"><Geometry>" + geometry + "</Geometry><Protocol>" + protocol +
           "</Protocol><CanChangePhysicalFilter>" + filter + "</CanChangePhysicalFilter></Instrument>";
}

class OrvanaConfigurationTest : public ::testing::Test {
protected:
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the reader opens it. A further call in the same test overwrites the earlier
    // text.
    Devices ReadText(const std::string& text) {
        std::string path = sandbox.Dir().File("OrvanaDeviceConfiguration.cfg");
        std::ofstream(path) << text;
        return OrvanaDeviceConfigurationReader().ReadFile(path);
    }
    instrumenttest::Sandbox sandbox;
};

TEST_F(OrvanaConfigurationTest, FileEntriesReplaceTheBuiltInTable) {
    // "TRUE" and "True" both have to read as true. The first T42 entry would give protocol 1 and
    // geometry 0, so the 2 and 1 expected below can only come from the second.
    Devices devices = ReadText("<?xml version=\"1.0\"?><OrvanaDevices>" + Instrument("T81", "Sphere", "RCI", "TRUE") +
                               Instrument("T42", "45/0", "T42", "yes") + Instrument("T42", "Sphere", "RCI", "True") +
                               "</OrvanaDevices>");
    EXPECT_EQ(devices.size(), 2u);
    Expect(devices, "T81", 2, 1, true);
    Expect(devices, "T42", 2, 1, true);   // the later entry wins
}

TEST_F(OrvanaConfigurationTest, MissingOrUnreadableFileGivesTheBuiltInTable) {
    // Empty text, XML cut off after an opening tag, and well-formed XML with another root. The T81
    // of the cut-off text must not survive: the four entries are exactly those named below.
    for (const char* text : {"", "<OrvanaDevices><Instrument Type=\"T81\">", "<OtherRoot/>"}) {
        Devices devices = ReadText(text);
        EXPECT_EQ(devices.size(), 4u) << text;
        Expect(devices, "T42", 1, 0, false);
        Expect(devices, "T72", 2, 0, false);
        Expect(devices, "QS21", 2, 1, false);
        Expect(devices, "QS23", 2, 1, false);
    }
    EXPECT_EQ(OrvanaDeviceConfigurationReader().ReadFile(sandbox.Dir().File("none.cfg")).size(), 4u);
}

TEST_F(OrvanaConfigurationTest, FileWithoutInstrumentsConfiguresNothing) {
    // A readable file with the right root counts even when empty, so there is no fall back to the
    // built-in table here.
    EXPECT_TRUE(ReadText("<OrvanaDevices></OrvanaDevices>").empty());
}

TEST_F(OrvanaConfigurationTest, MalformedEntryLeavesOnlyTheErrorText) {
    // The error text becomes the key of the single entry left, with protocol and geometry 0 and
    // the filter flag false.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Instrument("T72", "45/0", "T72", "false"), "Unknown protocol: T72"},
        {Instrument("T72", "0/45", "RCI", "false"), "Unknown geometry: 0/45"},
        {Instrument("", "45/0", "RCI", "false"), "Instrument type missing"},
        {"<Instrument><Geometry>45/0</Geometry><Protocol>RCI</Protocol></Instrument>", "Instrument type missing"},
    };
    for (const auto& [entry, error] : cases) {
        // A valid T42 entry comes first, so a size of 1 shows that entries already read are
        // dropped as well.
        Devices devices = ReadText("<OrvanaDevices>" + Instrument("T42", "45/0", "T42", "false") + entry + "</OrvanaDevices>");
        ASSERT_EQ(devices.size(), 1u) << error;
        Expect(devices, error, 0, 0, false);
    }
}

TEST_F(OrvanaConfigurationTest, ReadLooksInTheProgramFolder) {
    // Called only to write the file; Read() has to find it by folder and name.
    ReadText("<OrvanaDevices>" + Instrument("T83", "Sphere", "RCI", "false") + "</OrvanaDevices>");
    setenv("VIREON_PROGRAM_DIR", sandbox.Dir().Path().c_str(), 1);
    Devices devices = OrvanaDeviceConfigurationReader().Read();
    ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
    // Checked only after the variable is put back, because a failing ASSERT leaves the test at
    // once and later tests would inherit the changed folder.
    ASSERT_EQ(devices.size(), 1u);
    Expect(devices, "T83", 2, 1, false);
}

TEST_F(OrvanaConfigurationTest, ElementTextOnLinesOfItsOwnIsTrimmed) {
    // The type attribute is padded too, and must be trimmed for the lookup of "T81" to succeed.
    Devices devices = ReadText("<OrvanaDevices>\n  <Instrument Type=\" T81 \">\n    <Geometry>\n      Sphere\n    </Geometry>\n"
                               "    <Protocol>\tRCI\r\n</Protocol>\n    <CanChangePhysicalFilter>\n      true\n"
                               "    </CanChangePhysicalFilter>\n  </Instrument>\n</OrvanaDevices>\n");
    ASSERT_EQ(devices.size(), 1u);
    Expect(devices, "T81", 2, 1, true);
}

// The example of the configuration reference is a file that reads as it says.
TEST_F(OrvanaConfigurationTest, DocumentedExampleReads) {
    std::string doc = testsupport::ReadFile(CONFIGURATION_REFERENCE);
    size_t begin = doc.find("<OrvanaDevices>");
    size_t end = doc.find("</OrvanaDevices>");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // end is where the closing tag starts, so its 16 characters are added: with begin 100 and end
    // 400 the length is 400 + 16 - 100 = 316.
    Devices devices = ReadText(doc.substr(begin, end + std::string("</OrvanaDevices>").size() - begin));
    Expect(devices, "T42", 1, 0, false);
    Expect(devices, "T81", 2, 1, true);
}

TEST_F(OrvanaConfigurationTest, SettingsDefaultsAndRoundTrip) {
    EXPECT_TRUE(ReadAskForFilter("42"));
    EXPECT_TRUE(ReadMeasureAtDevice("42"));
    EXPECT_EQ(ReadPhysicalFilter("42"), 0);

    // "no" is not taken as false: the setting still reads as its default, true. The stored form of
    // false is "0".
    UserConfig::Instance().WriteKey("Orvana-42", "AskForFilter", "no");
    EXPECT_TRUE(ReadAskForFilter("42"));
    WriteAskForFilter("42", false);
    EXPECT_EQ(sandbox.ReadUserKey("Orvana-42", "AskForFilter"), "0");
    EXPECT_FALSE(ReadAskForFilter("42"));

    WriteMeasureAtDevice("42", false);
    EXPECT_EQ(sandbox.ReadUserKey("Orvana-42", "MeasureAtDevice"), "0");
    EXPECT_FALSE(ReadMeasureAtDevice("42"));
    EXPECT_TRUE(ReadMeasureAtDevice("43")) << "each instrument keeps its own";

    // Pairs of filter index and the type whose name is stored. Indexes 0 and 2 share type 1, so a
    // written 2 leaves the same text as 0 and reads back as 0.
    const std::vector<std::pair<int, int>> stored = {{0, 1}, {1, 2}, {2, 1}, {3, 5}};
    for (const auto& [index, type] : stored) {
        WritePhysicalFilter("42", index);
        EXPECT_EQ(sandbox.ReadUserKey("Orvana-42", "PhysicalFilter"), ActualFilterClass::Name(type));
        EXPECT_EQ(ReadPhysicalFilter("42"), index == 2 ? 0 : index);
    }
}

TEST_F(OrvanaConfigurationTest, UnknownStoredFilterIsRefused) {
    // Type 4 has a name, but none of the indexes above is stored as it. Unlike the yes/no
    // settings, an unknown filter throws instead of giving the default.
    UserConfig::Instance().WriteKey("Orvana-42", "PhysicalFilter", ActualFilterClass::Name(4));
    EXPECT_THROW(ReadPhysicalFilter("42"), EnumConverterException);
    UserConfig::Instance().WriteKey("Orvana-42", "PhysicalFilter", "Some filter");
    EXPECT_THROW(ReadPhysicalFilter("42"), EnumConverterException);
}

TEST_F(OrvanaConfigurationTest, DeviceIdCannotBreakTheIniFile) {
    EXPECT_EQ(GetOrvanaSettingsSection("123"), "Orvana-123");
    // The bracket, the line break and the second bracket each become an underscore. Left as they
    // are, they would end the section header and start a [Settings] section.
    EXPECT_EQ(GetOrvanaSettingsSection("1]\n[Settings"), "Orvana-1___Settings");
    WriteMeasureAtDevice("1]\n[Settings", false);
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "MeasureAtDevice"), "<missing>");
    // Reading must replace the same characters as writing, or it would miss the stored value and
    // return the default, true.
    EXPECT_FALSE(ReadMeasureAtDevice("1]\n[Settings"));
}

}  // namespace
