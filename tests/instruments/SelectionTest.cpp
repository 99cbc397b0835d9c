// The user's choice of instrument and connection: text forms, default
// ports, and what goes to and comes from the user ini.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "Config.h"
#include "ConnectionParameters.h"
#include "EnumConverter.h"
#include "InstrumentSelection.h"
#include "InstrumentTestKit.h"
#include "Language.h"

using instrumenttest::Sandbox;
using Ports = std::set<unsigned short>;
using Bauds = std::vector<unsigned>;

namespace {

// Checks the user's choice of port, rate, vendor and device in its three forms: the value in
// memory, the text shown to the user and the key in the user ini. Text that cannot be read gives
// the default lists for ports and rates, whereas an unknown vendor text throws when set and
// becomes vendor 0 when loaded. The ports that exist are fixed before each test through the ini,
// since the default port list depends on them. The order of the rates in this list is part of what
// is compared.
const Bauds kDefaultBauds = {9600, 57600, 19200, 38400, 28800, 4800, 2400, 1200, 600, 300, 150, 110};

class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // COM3 and COM6 are a terminal, COM4 and COM5 name nothing: the
        // default ports are {0, 1, 2, 5}.
        mTerminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(mTerminal, 0);
        ASSERT_EQ(::grantpt(mTerminal), 0);
        ASSERT_EQ(::unlockpt(mTerminal), 0);
        // The name is taken after grantpt() and unlockpt(), which have to come before the other
        // end can be opened. It is copied because ptsname() may reuse its buffer.
        const std::string terminal = ::ptsname(mTerminal);
        UserConfig& ini = UserConfig::Instance();
        // COM names count from one and port indexes from zero: COM3 is index 2 and COM6 is index
        // 5. Both may name the same terminal, and indexes 0 and 1 are expected without an entry
        // here.
        ini.WriteKey("SerialDevices", "COM3", terminal);
        ini.WriteKey("SerialDevices", "COM4", sandbox.Dir().File("absent-tty"));
        ini.WriteKey("SerialDevices", "COM5", "/dev/null");
        ini.WriteKey("SerialDevices", "COM6", terminal);
    }
    void TearDown() override {
        // TearDown() also runs when an assertion in SetUp() has failed, and then the descriptor
        // may still be -1.
        if (mTerminal >= 0) ::close(mTerminal);
    }
    Sandbox sandbox;
    int mTerminal = -1;
};

TEST_F(SelectionTest, PortTexts) {
    const Ports defaults = {0, 1, 2, 5};
    // The number after the three-letter prefix, less one, is the port index, so "COM12" gives 11.
    // The prefix itself is not checked: "XYZ7" gives 6. "COM65536" would give 65535, the index
    // that stands for Ethernet, and is refused like "COM0".
    const std::vector<std::pair<std::string, Ports>> cases = {
        {"COM3", {2}},      {"COM12", {11}},    {"COM99", {98}},  {"Ethernet", {65535}}, {"?", defaults},
        {"", defaults},     {"COMx", defaults}, {"COM", defaults}, {"COM0", defaults},   {"COM65536", defaults},
        {"COM-1", defaults}, {"XYZ7", {6}},
    };
    for (const auto& [text, expected] : cases) {
        ConnectionParameters params;
        params.SetPortText(text);
        EXPECT_EQ(params.GetPorts(), expected) << "port text '" << text << "'";
    }

    // The way back is not symmetric: 65535 is written as "COM65536", which the table above shows
    // is not read back as that port. Several ports become "?" and none an empty text.
    const std::vector<std::pair<Ports, std::string>> texts = {
        {{2}, "COM3"}, {{0, 1}, "?"}, {{}, ""}, {{65535}, "COM65536"}};
    for (const auto& [ports, expected] : texts) {
        ConnectionParameters params;
        params.GetPorts() = ports;
        EXPECT_EQ(params.GetPortText(), expected);
    }
}

TEST_F(SelectionTest, BaudTexts) {
    // The whole text must be a number: a sign, a trailing space or a value too large for the type
    // gives the default list, not a partly read rate.
    const std::vector<std::pair<std::string, Bauds>> cases = {
        {"19200", {19200}}, {"110", {110}},         {"?", kDefaultBauds},      {"", kDefaultBauds},
        {"fast", kDefaultBauds}, {"-9600", kDefaultBauds}, {"9600 ", kDefaultBauds}, {"99999999999", kDefaultBauds},
    };
    for (const auto& [text, expected] : cases) {
        ConnectionParameters params;
        params.SetBaudRateText(text);
        EXPECT_EQ(params.GetBaudRates(), expected) << "baud text '" << text << "'";
    }
    ConnectionParameters params;
    EXPECT_EQ(params.GetBaudRateText(), "");
    params.SetBaudRate(4800);
    EXPECT_EQ(params.GetBaudRateText(), "4800");
    params.SetDefaultBaudRates();
    EXPECT_EQ(params.GetBaudRateText(), "?");

    // The list box pair as the settings dialog builds it.
    ConnectionParameters fromTexts("COM2", "57600");
    EXPECT_EQ(fromTexts.GetPorts(), Ports({1}));
    EXPECT_EQ(fromTexts.GetBaudRates(), Bauds({57600}));
}

TEST_F(SelectionTest, DefaultPortsAddExistingAndConfiguredPorts) {
    // Of these tokens 7, 3 and 0 count; "x", the empty one and 70000, which exceeds an unsigned
    // short, are skipped. Joined with the existing {0, 1, 2, 5} they give {0, 1, 2, 3, 5, 7}.
    AppConfig::Instance().WriteKey("Serial", "Ports", "7;x;3;;70000;0");
    ConnectionParameters params;
    params.SetDefaultPorts();
    // Configured indexes are 0-based and join the set; unreadable tokens are skipped.
    EXPECT_EQ(params.GetPorts(), Ports({0, 1, 2, 3, 5, 7}));
}

TEST_F(SelectionTest, ConnectionParametersIniRoundTrip) {
    UserConfig& ini = UserConfig::Instance();

    // No port but one rate: nothing is filled in.
    ini.WriteKey("Settings", "Baudrate", "9600");
    ConnectionParameters loaded = ConnectionParameters::Load();
    EXPECT_TRUE(loaded.GetPorts().empty());
    EXPECT_EQ(loaded.GetBaudRates(), Bauds({9600}));

    // Unreadable values count as missing.
    ini.WriteKey("Settings", "Port", "COM1");
    ini.WriteKey("Settings", "Baudrate", "x");
    loaded = ConnectionParameters::Load();
    EXPECT_TRUE(loaded.GetPorts().empty());
    EXPECT_TRUE(loaded.GetBaudRates().empty());

    // The ini holds the zero-based index, so port 4 is stored as "4" and not as the text "COM5".
    ConnectionParameters(4, 19200).Save();
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Port"), "4");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Baudrate"), "19200");
    EXPECT_EQ(instrumenttest::Fields(ConnectionParameters::Load()), instrumenttest::Fields(ConnectionParameters(4, 19200)));

    // Search lists are not remembered.
    ConnectionParameters search("?", "?");
    // The keys still hold 4 and 19200 from the save above, so the save has to blank them, not just
    // skip writing.
    search.Save();
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Port"), "");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Baudrate"), "");
}

TEST_F(SelectionTest, VendorTexts) {
    InstrumentSelection selection;
    const std::vector<std::pair<int, std::string>> vendors = {
        {0, "Talvex"}, {1, "Datacolor"}, {2, "Second vendor"}, {3, "Third vendor"}};
    for (const auto& [vendor, text] : vendors) {
        selection.SetVendor(vendor);
        EXPECT_EQ(selection.GetVendorText(), text);
        // Moves the vendor to a number outside the table, so the value left from SetVendor() above
        // cannot pass for the result of reading the text.
        selection.SetVendor(7);
        selection.SetVendorText(text);
        EXPECT_EQ(selection.GetVendor(), vendor);
    }
    selection.SetVendor(2);
    EXPECT_THROW(selection.SetVendorText(""), EnumConverterException);
    EXPECT_THROW(selection.SetVendorText("Malvenhof"), EnumConverterException);
    // A text that throws leaves the earlier vendor in place.
    EXPECT_EQ(selection.GetVendor(), 2);
}

TEST_F(SelectionTest, SelectionIniRoundTrip) {
    InstrumentSelection(1, "Spectro X").Save();
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Vendor"), "Datacolor");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Device"), "Spectro X");
    EXPECT_EQ(InstrumentSelection::Load(), InstrumentSelection(1, "Spectro X"));

    // The object still names a vendor and a device; SaveEmpty() blanks both keys regardless, and
    // they load as vendor 0 without a device.
    InstrumentSelection(1, "Spectro X").SaveEmpty();
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Vendor"), "");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Device"), "");
    EXPECT_EQ(InstrumentSelection::Load(), InstrumentSelection(0, ""));

    // An unknown vendor text is vendor 0, not an error.
    UserConfig::Instance().WriteKey("Settings", "Vendor", "Nobody");
    EXPECT_EQ(InstrumentSelection::Load().GetVendor(), 0);
}

TEST_F(SelectionTest, TextsOfAnotherLanguageAreRecognised) {
    // Stored while the server ran in German, read in English.
    UserConfig::Instance().WriteKey("Settings", "Vendor", "Zweiter Hersteller");
    UserConfig::Instance().WriteKey("Settings", "Device", instrumenttest::kTalvexIdDe);
    InstrumentSelection loaded = InstrumentSelection::Load();
    EXPECT_EQ(loaded.GetVendor(), 2);
    EXPECT_EQ(loaded.GetDevice(), instrumenttest::kTalvexIdEn);
    // Recognising the German texts must not switch the running language.
    EXPECT_EQ(Language::GetCountryCode(), 1);

    // Written back in the current language.
    loaded.Save();
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Vendor"), "Second vendor");
    EXPECT_EQ(sandbox.ReadUserKey("Settings", "Device"), instrumenttest::kTalvexIdEn);
}

}  // namespace
