// The KV40 protocol functions: commands, reply checks, the binary block and
// its reduction to 36 bands, and the trace listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

#include "KV40Protocol.h"

using namespace kv40;

namespace {

std::vector<unsigned char> Block(const std::vector<uint16_t>& values) {
    std::vector<unsigned char> block;
    for (uint16_t v : values) {
        block.push_back(static_cast<unsigned char>(v >> 8));
        block.push_back(static_cast<unsigned char>(v & 0xFF));
    }
    return block;
}

TEST(KV40ProtocolTest, CommandBytes) {
    EXPECT_EQ(StateQuery(), "\x1b" "F");
    EXPECT_EQ(TriggerOff(), "\x1b" "A0\x11");
    EXPECT_EQ(CalibrateCommand(), "\x1b" "K\x11");
    EXPECT_EQ(MeasureCommand(), "\x1b" "M0\x11");
    EXPECT_EQ(FetchCommand(), "\x1b" "B");
}

TEST(KV40ProtocolTest, ClassifiesReplies) {
    const struct {
        std::string reply;
        ReplyKind kind;
    } cases[] = {
        {"M\r", ReplyKind::Plain},
        {"", ReplyKind::Plain},
        {"XE\r", ReplyKind::Plain},
        {"YER 01\r", ReplyKind::Warning},
        {"YER", ReplyKind::Warning},
        {"XER 06\r", ReplyKind::CalibrationError},
        {"XER-06", ReplyKind::CalibrationError},
        {"XER 01\r", ReplyKind::Error},
        {"XER 6\r", ReplyKind::Error},
        // Too short to carry a code: never read past its end.
        {"XER 0", ReplyKind::Error},
        {"XER", ReplyKind::Error},
        {"xer 06\r", ReplyKind::Plain},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyReply(c.reply), c.kind) << c.reply;
}

TEST(KV40ProtocolTest, DecodesBigEndianValues) {
    std::vector<unsigned char> data = {0x27, 0x10, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x01, 0xFF, 0xFF, 0x13};
    const std::vector<double> values = DecodeRawValues(data);
    ASSERT_EQ(values.size(), 401u);
    EXPECT_DOUBLE_EQ(values[0], 1.0);
    EXPECT_DOUBLE_EQ(values[1], 0.0);  // 3.2768 is above 3.2767
    EXPECT_DOUBLE_EQ(values[2], 3.2767);
    EXPECT_DOUBLE_EQ(values[3], 0.0001);
    EXPECT_DOUBLE_EQ(values[4], 0.0);
    // The odd last byte and everything the block does not reach stay 0.
    for (size_t i = 5; i < values.size(); ++i) ASSERT_EQ(values[i], 0.0) << i;
    EXPECT_EQ(DecodeRawValues({}), std::vector<double>(401, 0.0));
    // A longer block is read no further than 401 values.
    EXPECT_EQ(DecodeRawValues(std::vector<unsigned char>(1000, 0x01)), std::vector<double>(401, 0.0257));
}

TEST(KV40ProtocolTest, ReducesToTriangularBands) {
    // A constant stays constant in every band.
    for (uint16_t level : {0, 1234, 10000, 32767}) {
        const auto bands = ReduceToBands(DecodeRawValues(Block(std::vector<uint16_t>(401, level))));
        for (double band : bands) ASSERT_NEAR(band, level / 10000.0, 1e-12) << level;
    }
    // A ramp (value = index): a symmetric weighting keeps the centre, the
    // last band sees only its lower half (indexes 390..400).
    std::vector<double> ramp(401);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
    const auto bands = ReduceToBands(ramp);
    EXPECT_NEAR(bands[0], 50.0, 1e-12);
    EXPECT_NEAR(bands[20], 250.0, 1e-12);
    double sum = 0, weights = 0;
    for (int j = 390; j <= 400; ++j) {
        const double w = 1.0 - (400 - j) / 10.0;
        sum += w * j;
        weights += w;
    }
    EXPECT_NEAR(bands[35], sum / weights, 1e-12);
    EXPECT_LT(bands[35], 400.0);
    // A single spike spreads over its neighbours with falling weights.
    std::vector<double> spike(401, 0.0);
    spike[100] = 1.0;  // 430 nm, centre of band 5
    const auto spread = ReduceToBands(spike);
    EXPECT_NEAR(spread[5], 1.0 / 10.0, 1e-12);  // weights sum to 10 around a centre
    EXPECT_EQ(spread[4], 0.0);  // 420 nm: index 100 is 10 away, weight 0
    EXPECT_EQ(spread[6], 0.0);
}

TEST(KV40ProtocolTest, OlderDriverTakesPlainMeans) {
    // Ramp (value = index): band b is the mean of indexes 10 b + 45 .. 10 b + 55,
    // the last one of 395 .. 400 only.
    std::vector<double> ramp(401);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
    const auto bands = ReduceToPlainMeanBands(ramp);
    EXPECT_DOUBLE_EQ(bands[0], 50.0);
    EXPECT_DOUBLE_EQ(bands[20], 250.0);
    EXPECT_DOUBLE_EQ(bands[35], 397.5);
    // A spike counts fully in every band that reaches it (the triangular
    // weighting gives it 1/10 in one band only).
    std::vector<double> spike(401, 0.0);
    spike[105] = 11.0;  // 435 nm, the edge between bands 5 and 6
    const auto spread = ReduceToPlainMeanBands(spike);
    EXPECT_DOUBLE_EQ(spread[5], 1.0);
    EXPECT_DOUBLE_EQ(spread[6], 1.0);
    EXPECT_EQ(spread[4], 0.0);
    EXPECT_DOUBLE_EQ(ReduceToBands(spike)[5], 0.55);
}

TEST(KV40ProtocolTest, ListsValuesInLines) {
    EXPECT_EQ(ListValues({0.5, 1.0, 0.25}, 380, 10, 100),
              (std::vector<std::string>{"[380] 0.500, 1.000, ", "[400] 0.250, "}));
    std::vector<double> values(36, 0.0);
    const auto bands = ListValues(values, 380, 10, 100);
    ASSERT_EQ(bands.size(), 5u);  // 380, 400, 500, 600, 700
    EXPECT_EQ(bands[0], "[380] 0.000, 0.000, ");
    EXPECT_EQ(bands[4].substr(0, 6), "[700] ");
    EXPECT_EQ(std::count(bands[4].begin(), bands[4].end(), ','), 4);  // 700..730
    const auto raw = ListValues(std::vector<double>(401, 1.25), 330, 1, 50);
    ASSERT_EQ(raw.size(), 9u);  // 330, 350, 400, ..., 700
    EXPECT_EQ(raw[1].substr(0, 20), "[350] 1.250, 1.250, ");
    EXPECT_EQ(raw[8].substr(0, 6), "[700] ");
    EXPECT_TRUE(ListValues({}, 330, 1, 50).empty());
    // A German user's locale changes nothing (scripts/setup.sh generates it).
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 is missing";
    EXPECT_EQ(ListValues({0.5}, 380, 10, 100), std::vector<std::string>{"[380] 0.500, "});
    std::setlocale(LC_ALL, "C");
}

}  // namespace
