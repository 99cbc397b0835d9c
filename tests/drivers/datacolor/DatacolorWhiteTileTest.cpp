// White-tile files and the driver's settings: what is read, what is refused
// with which message, and what construction does with the user ini.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Config.h"
#include "DatacolorTestKit.h"
#include "SearchRound.h"

using namespace datacolortest;

namespace {

std::vector<double> Ramp(double start) {
    std::vector<double> values;
    for (int i = 0; i < 36; ++i) values.push_back(start + i * 0.25);
    return values;
}

class DatacolorWhiteTileTest : public ::testing::Test, public DatacolorFixture {};

TEST_F(DatacolorWhiteTileTest, ReadsTheBandsOfAGoodFile) {
    DataColor driver;
    const std::vector<double> want = Ramp(90.0);
    // Exactly 5 lines, and the longest file accepted (20 lines), CR LF too.
    std::string crlf;
    for (char c : TileFile(want, 15)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& content : {TileFile(want), crlf}) {
        double reference[36] = {};
        ASSERT_TRUE(driver.ReadWhiteTileFile(WriteFile("tile.dat", content), reference));
        for (int i = 0; i < 36; ++i) EXPECT_DOUBLE_EQ(reference[i], want[i]) << i;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DatacolorWhiteTileTest, RefusesMalformedFilesAndKeepsTheReference) {
    DataColor driver;
    const std::string good = TileFile(Ramp(90.0));
    const size_t lastLine = good.rfind('\n', good.size() - 2) + 1;
    const std::string fourLines = good.substr(0, lastLine);
    // Line 5 ends after field 36: the band of 730 nm is missing.
    const std::string shortLine = fourLines + good.substr(lastLine, 7 * 7) + "\n";
    const std::string header = good.substr(0, good.find('\n') + 1);
    const std::pair<const char*, std::string> cases[] = {
        {"four lines", fourLines},
        {"21 lines", TileFile(Ramp(90.0), 16)},
        {"empty", ""},
        {"header only", header},
        {"data line cut short", shortLine},
        {"one endless line", std::string(200000, '1')},
    };
    for (const auto& [name, content] : cases) {
        boxes.clear();
        double reference[36];
        for (double& v : reference) v = 7.0;
        const std::string path = WriteFile("bad.dat", content);
        EXPECT_FALSE(driver.ReadWhiteTileFile(path, reference)) << name;
        EXPECT_EQ(reference[0], 7.0) << name;
        EXPECT_EQ(reference[35], 7.0) << name;
        ASSERT_EQ(boxes.size(), 1u) << name;
        EXPECT_EQ(boxes[0].title, "T0");
        EXPECT_EQ(boxes[0].text, "T2 " + path + " T3") << name;
        EXPECT_EQ(boxes[0].style, 16);
    }
}

TEST_F(DatacolorWhiteTileTest, FilesThatCannotBeOpened) {
    DataColor driver;
    const std::string missing = sandbox.Dir().File("missing.dat");
    const std::string fifo = sandbox.Dir().File("fifo.dat");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO would block a plain open until a writer came; a folder is no
    // file. Both count as a file that cannot be opened.
    for (const std::string& path : {missing, fifo, sandbox.Dir().Path()}) {
        boxes.clear();
        double reference[36] = {};
        EXPECT_FALSE(driver.ReadWhiteTileFile(path, reference)) << path;
        ASSERT_EQ(boxes.size(), 1u) << path;
        EXPECT_EQ(boxes[0].title, "T0");
        EXPECT_EQ(boxes[0].text, "T1 " + path);
    }
}

TEST_F(DatacolorWhiteTileTest, ConstructionFromTheSettings) {
    // First start: nothing configured, nothing shown.
    {
        DataColor driver;
        EXPECT_FALSE(driver.IsIncludedTileLoaded());
        EXPECT_FALSE(driver.IsExcludedTileLoaded());
        EXPECT_FALSE(driver.IsTransmissionMode());
        EXPECT_TRUE(boxes.empty());
    }
    UserConfig& ini = UserConfig::Instance();
    for (const auto& [value, on] : {std::pair{"true", false}, std::pair{"TRUE", true}, std::pair{"1", false}}) {
        ini.WriteKey("DATACOLOR", "TransmissionMode", value);
        EXPECT_EQ(DataColor().IsTransmissionMode(), on) << value;
    }

    // A good included file is read; a missing excluded one is skipped
    // silently.
    ini.WriteKey("DATACOLOR", "WTIncPath", WriteFile("inc.dat", TileFile(Ramp(95.0))));
    ini.WriteKey("DATACOLOR", "WTExcPath", sandbox.Dir().File("gone.dat"));
    {
        DataColor driver;
        EXPECT_TRUE(driver.IsIncludedTileLoaded());
        EXPECT_DOUBLE_EQ(driver.GetReferenceWhite(false)[35], 95.0 + 35 * 0.25);
        EXPECT_FALSE(driver.IsExcludedTileLoaded());
        EXPECT_TRUE(boxes.empty());
    }
    // An existing file that is not valid says so once per search round (an
    // object is made per port and rate tried) and logs it at the others.
    const std::string bad = WriteFile("exc.dat", "not a tile\n");
    ini.WriteKey("DATACOLOR", "WTExcPath", bad);
    SearchRound::Begin();
    for (int round = 1; round <= 2; ++round) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            DataColor driver;
            EXPECT_FALSE(driver.IsExcludedTileLoaded());
        }
        EXPECT_EQ(boxes.size(), static_cast<size_t>(round));
        SearchRound::Begin();
    }
    EXPECT_EQ(sandbox.LogLines("DataColor"), std::vector<std::string>(4, "T2 " + bad + " T3"));
    // What the user reads again on purpose (the settings dialog) is shown.
    double reference[36];
    EXPECT_FALSE(DataColor().ReadWhiteTileFile(bad, reference));
    EXPECT_EQ(boxes.size(), 4u);
}

TEST_F(DatacolorWhiteTileTest, LoadingATileKeepsThePathOnlyOnSuccess) {
    DataColor driver;
    const std::string good = WriteFile("good.dat", TileFile(Ramp(80.0)));
    ASSERT_TRUE(driver.LoadWhiteTile(true, good));
    EXPECT_EQ(driver.GetExcludedTilePath(), good);
    EXPECT_EQ(UserConfig::Instance().ReadKey("DATACOLOR", "WTExcPath"), good);

    const std::string bad = WriteFile("bad.dat", "x\n");
    EXPECT_FALSE(driver.LoadWhiteTile(true, bad));
    EXPECT_TRUE(driver.IsExcludedTileLoaded());
    EXPECT_EQ(driver.GetExcludedTilePath(), good);
    EXPECT_EQ(UserConfig::Instance().ReadKey("DATACOLOR", "WTExcPath"), good);
    EXPECT_DOUBLE_EQ(driver.GetReferenceWhite(true)[0], 80.0);
}

}  // namespace
