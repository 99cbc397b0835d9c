/*
 * Checks the conversion of 36-value spectra between the standards numbered 0, 1 and 2, and the
 * rules that tell from a spectrum which standard it was measured in. The tests call
 * TransformValues, TransformSpectrum and ConvertSpectrum, which reach a transform library found in
 * the program folder. The fixture gives each of its tests an empty folder, so the library is
 * missing unless InstallFake copies the fake there before the first conversion. The fake
 * multiplies by a known factor and records its last call, and the tests compare that record, the
 * converted values and the log lines with each other.
 */
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../platform/TempDir.h"
#include "CalTransformLibrary.h"
#include "Config.h"
#include "FakeCalTransform.h"
#include "LogFile.h"
#include "PrivateFolders.h"
#include "StandardConversion.h"

namespace {

// Gives every band its own value, from 0.10 at index 0 to 0.45 at index 35, so a value that lands
// on the wrong index shows up in a comparison.
Spectrum Ramp(int filter = FilterNone, int geometry = 0) {
    Spectrum s;
    for (int i = 0; i < Spectrum::Count; ++i) s[i] = 0.1f + 0.01f * static_cast<float>(i);
    s.SetPhysicalConditions(PhysicalConditions(ActualFilterClass(filter, geometry), WBaseClass(0), 4));
    return s;
}

// A private program folder, application ini and process log per test; the
// transform library is looked for afresh.
class Conversion : public ::testing::Test {
protected:
    // The variable points the library search at this test's folder. The final Reset drops whatever
    // an earlier test had found or failed to find, since the library object is shared by the whole
    // process.
    void SetUp() override {
        ::setenv("VIREON_PROGRAM_DIR", mDir.Path().c_str(), 1);
        AppConfig::Create(mDir.File("qmtser.ini"));
        LogFile::Instance().SetPath(mDir.File("test.log"));
        CalTransformLibrary::Reset();
    }
    void TearDown() override {
        CalTransformLibrary::Reset();
        AppConfig::Destroy();
        ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
    }

    // Puts the fake library into the program folder; returns its recorder.
    FakeCalTransformCallsFunction InstallFake() {
        const std::string path = mDir.File(CalTransformLibrary::FileName);
        std::filesystem::copy_file(FAKE_CALTRANSFORM, path);
        // Opening the same path again yields the copy the conversion code uses, so the recorder
        // sees that code's calls. The handle stays open, which keeps the returned function valid
        // for the rest of the test.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. Callers
        // test the returned pointer instead.
        EXPECT_NE(handle, nullptr) << ::dlerror();
        return handle ? reinterpret_cast<FakeCalTransformCallsFunction>(::dlsym(handle, "FakeCalTransformCalls"))
                      : nullptr;
    }

    void SetAppKey(const std::string& section, const std::string& key, const std::string& value) {
        AppConfig::Instance().WriteKey(section, key, value);
    }

    // The texts of the log's "OVGA" lines.
    std::vector<std::string> OvgaLines() const {
        std::vector<std::string> lines;
        std::ifstream in(mDir.File("test.log"));
        const std::string tag = " [OVGA] ";
        for (std::string line; std::getline(in, line);) {
            // Cuts off everything up to and including the tag, so the expected texts need not know
            // what the log writes in front of it.
            const size_t pos = line.find(tag);
            if (pos != std::string::npos) lines.push_back(line.substr(pos + tag.size()));
        }
        return lines;
    }

    TempDir mDir;
};

TEST_F(Conversion, StandardNames) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Orvana"}, {1, "Talvex"}, {2, "OVGA"}, {-1, "?"}, {3, "?"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(GetStandardName(code), name) << code;
}

TEST_F(Conversion, LoadedLibraryIsCalledWithTheStandardsAndItsResultPassedOn) {
    auto calls = InstallFake();
    ASSERT_NE(calls, nullptr);

    struct Case {
        int from, to;
        int filter;
    };
    // Between Talvex and OVGA all 36 values go to the library.
    for (const Case& c : {Case {1, 2, FilterNone}, Case {2, 1, FilterPolarisation}}) {
        // For 1 to 2 the fake multiplies by 10 * 1 + 2 + 2 = 14 and returns 112; for 2 to 1 it
        // multiplies by 23 and returns 121. Neither result equals the 0 or 1 returned when the
        // library is not called, so a result that is not passed on is noticed.
        Spectrum s = Ramp(c.filter);
        const Spectrum before = s;
        EXPECT_EQ(TransformSpectrum(s, c.from, c.to), FakeCalTransformResult(c.from, c.to));
        FakeCalTransformCall last;
        calls(&last);
        EXPECT_EQ(last.count, 36);
        EXPECT_EQ(last.from, c.from);
        EXPECT_EQ(last.to, c.to);
        EXPECT_EQ(last.polarized, c.filter == FilterPolarisation ? 1 : 0);
        const double factor = FakeCalTransformFactor(c.from, c.to);
        for (int i = 0; i < 36; ++i) EXPECT_FLOAT_EQ(s[i], static_cast<float>(before[i] * factor)) << i;
    }
    EXPECT_EQ(calls(nullptr), 2);
    EXPECT_TRUE(CalTransformLibrary::Instance().IsLoaded());
}

TEST_F(Conversion, OrvanaStandardConvertsOnly400To700AndFillsTheEnds) {
    auto calls = InstallFake();
    ASSERT_NE(calls, nullptr);
    // One side of each pair is standard 0, in both directions, as the narrower range applies
    // whether it is the source or the target.
    for (auto [from, to] : std::vector<std::pair<int, int>> {{0, 2}, {2, 0}, {0, 1}, {1, 0}}) {
        Spectrum s = Ramp();
        const Spectrum before = s;
        ConvertSpectrum(s, from, to);
        FakeCalTransformCall last;
        calls(&last);
        EXPECT_EQ(last.count, 31);
        EXPECT_DOUBLE_EQ(last.firstInput, before[2]);   // starts at 400 nm
        const double factor = FakeCalTransformFactor(from, to);
        // Index 2 is 400 nm and index 32 is 700 nm, which makes the 31 values. For 0 to 2 the
        // factor is 4: index 2 turns from 0.12 into 0.48, and indexes 0 and 1 must then be 0.48
        // too, not four times their own values.
        for (int i = 2; i <= 32; ++i) EXPECT_FLOAT_EQ(s[i], static_cast<float>(before[i] * factor)) << i;
        EXPECT_EQ(s[0], s[2]);
        EXPECT_EQ(s[1], s[2]);
        for (int i = 33; i <= 35; ++i) EXPECT_EQ(s[i], s[32]) << i;
    }
}

TEST_F(Conversion, SameOrUnknownStandardsLeaveTheValuesAlone) {
    auto calls = InstallFake();
    ASSERT_NE(calls, nullptr);
    struct Case {
        int from, to, result;
    };
    // Equal codes answer 1 even for -1 and -1, so equality counts before the check for unknown
    // codes. One unknown code among two different ones answers 0.
    for (const Case& c : {Case {1, 1, 1}, Case {2, 2, 1}, Case {-1, 2, 0}, Case {1, -1, 0}, Case {-1, -1, 1}}) {
        double values[36];
        for (int i = 0; i < 36; ++i) values[i] = i;
        EXPECT_EQ(TransformValues(values, c.from, c.to, 0), c.result);
        for (int i = 0; i < 36; ++i) EXPECT_EQ(values[i], i);
    }
    EXPECT_EQ(calls(nullptr), 0);
}

TEST_F(Conversion, MissingLibraryIsTheIdentityAndLoggedOnce) {
    // The second round repeats the failed conversions, to show that the notice is not written
    // again: four calls in all, one notice.
    for (int round = 0; round < 2; ++round) {
        Spectrum s = Ramp();
        const Spectrum before = s;
        ConvertSpectrum(s, 1, 2);
        EXPECT_EQ(s, before);
        EXPECT_EQ(TransformSpectrum(s, 0, 2), 0);
        EXPECT_EQ(s, before);
    }
    EXPECT_FALSE(CalTransformLibrary::Instance().IsLoaded());
    int notices = 0;
    for (const auto& line : OvgaLines()) notices += line.find("library not loaded") != std::string::npos;
    EXPECT_EQ(notices, 1);
}

TEST_F(Conversion, LibraryWithoutTheFunctionIsTheIdentity) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first conversion looks for the library. The loader refuses such a file outright.
    std::ofstream(mDir.File(CalTransformLibrary::FileName)) << "not a library";
    double values[36] = {};
    values[5] = 0.25;
    EXPECT_EQ(TransformValues(values, 1, 2, 0), 0);
    EXPECT_EQ(values[5], 0.25);
    EXPECT_FALSE(CalTransformLibrary::Instance().IsLoaded());
}

TEST_F(Conversion, LogOfAConversion) {
    InstallFake();
    Spectrum s;
    for (int i = 0; i < 36; ++i) s[i] = 0.5f;
    ConvertSpectrum(s, 1, 2);
    const auto lines = OvgaLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "OVGA Conversion (Talvex -> OVGA): ");
    // The names padded to 12 characters; 1 -> 2 multiplies by 14 in the fake.
    std::string talvex = "  Talvex:   0.50000", ovga = "  OVGA:     7.00000";
    // The first value already stands after the name; the 35 others follow, each behind a tab.
    for (int i = 1; i < 36; ++i) talvex += "\t0.50000", ovga += "\t7.00000";
    EXPECT_EQ(lines[1], talvex);
    EXPECT_EQ(lines[2], ovga);
}

TEST_F(Conversion, LogHeadingNamesPolarisationAndTheNoConversionCase) {
    Spectrum pol = Ramp(FilterPolarisation);
    const Spectrum before = pol;
    ConvertSpectrum(pol, 1, 1);
    EXPECT_EQ(pol, before);
    Spectrum unknown = Ramp();
    ConvertSpectrum(unknown, -1, 2);

    const auto lines = OvgaLines();
    // Equal standards log the heading alone; the unknown one logs heading, values before and
    // values after. One plus three makes four, so no notice of a missing library is among them.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "OVGA Conversion (Talvex -> Talvex)[Pol]: No conversion");
    // Unknown standards convert nothing but are still logged.
    EXPECT_EQ(lines[1].find("OVGA Conversion (? -> OVGA): "), 0u);
    EXPECT_EQ(lines[2].find("  ?:        0.10000\t0.11000\t"), 0u);
    EXPECT_EQ(lines[3].find("  OVGA:     0.10000\t"), 0u);
}

TEST_F(Conversion, TestHookMarksOneWavelength) {
    InstallFake();
    struct Case {
        const char* setting;
        int index;   // -1: no effect
    };
    // The index is (nm - 380) / 10, so 550 gives 17 and 730 gives 35. A wavelength between two
    // bands, outside 380 to 730 or not a number marks nothing.
    for (const Case& c : {Case {"550", 17}, Case {"380", 0}, Case {"730", 35}, Case {"555", -1}, Case {"740", -1},
                          Case {"370", -1}, Case {"0", -1}, Case {"abc", -1}}) {
        SetAppKey("OVGA", "OVGATestWL", c.setting);
        Spectrum s = Ramp();
        Spectrum plain = Ramp();
        // TransformSpectrum does not apply the mark, so its result serves as the reference for
        // what ConvertSpectrum should give at every other band.
        TransformSpectrum(plain, 1, 2);
        ConvertSpectrum(s, 1, 2);
        if (c.index >= 0) {
            EXPECT_EQ(s[c.index], 0.5f) << c.setting;
            plain[c.index] = 0.5f;
        }
        EXPECT_EQ(s, plain) << c.setting;
    }
    // Not when nothing is converted.
    SetAppKey("OVGA", "OVGATestWL", "550");
    Spectrum same = Ramp();
    ConvertSpectrum(same, 2, 2);
    EXPECT_EQ(same, Ramp());
}

TEST(DetectSpectrumStandard, Rules) {
    auto make = [](int geometry, auto value) {
        Spectrum s;
        s.SetPhysicalConditions(PhysicalConditions(ActualFilterClass(FilterNone, geometry), WBaseClass(0), 4));
        for (int i = 0; i < 36; ++i) s[i] = value(i);
        return s;
    };
    auto ramp = [](int i) { return 0.1f + 0.01f * i; };
    // 400 to 700 nm measured, the ends filled outwards.
    auto filled = [](int i) { return i < 2 ? 0.12f : i > 32 ? 0.42f : 0.1f + 0.01f * i; };
    struct Case {
        const char* name;
        Spectrum spectrum;
        int expected;
    };
    // The answers are standard codes, with -1 for undecided. In the fifth case the ends of 0.2
    // exceed 100 times the 0.001 at 700 nm, which is 0.1. The last two cases differ only at the
    // ends: values that go on changing there give 1, values repeated from 400 and 700 nm give 0.
    const std::vector<Case> cases = {
        {"other geometry", make(1, [](int) { return 5.0f; }), -1},
        {"flat 0.5", make(2, [](int) { return 0.5f; }), -1},
        {"flat 5.0", make(2, [](int) { return 5.0f; }), 0},
        {"high ends", make(2, [](int i) { return i > 32 ? 3.5f : 0.2f; }), 0},
        {"ends above 100 x 700 nm", make(2, [](int i) { return i == 32 ? 0.001f : i > 32 ? 0.2f : 0.1f; }), 0},
        {"measured to the ends", make(2, ramp), 1},
        {"filled ends", make(2, filled), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectSpectrumStandard(c.spectrum), c.expected) << c.name;
}

}  // namespace
