// Feeds every kept input (the seed corpus and the inputs that once crashed a
// reader) to the fuzz targets' entry points, built without libFuzzer. Under
// the sanitizer build this replays each old crash with the same checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "FuzzTarget.h"

namespace {

std::vector<std::string> Names() {
    std::vector<std::string> names;
    std::stringstream list(VIREON_FUZZ_NAMES);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

std::vector<std::filesystem::path> Inputs(const std::string& name) {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"corpus", "regressions"}) {
        std::filesystem::path dir = std::filesystem::path(VIREON_FUZZ_DIR) / folder / name;
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, EveryKeptInputPasses) {
    auto target = fuzz::Targets().find(GetParam());
    ASSERT_NE(target, fuzz::Targets().end()) << "no entry point " << GetParam();
    const std::vector<std::filesystem::path> files = Inputs(GetParam());
    EXPECT_FALSE(files.empty()) << "no seed inputs for " << GetParam();
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(target->second(bytes.data(), bytes.size()), 0);
    }
    // The empty input too.
    static const uint8_t none = 0;
    EXPECT_EQ(target->second(&none, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(Names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
