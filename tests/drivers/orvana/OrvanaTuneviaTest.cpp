// The profiling client, the profile-name visitor and the embedded-profile
// adapter against a fake profiling component built with the tests.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "Config.h"
#include "InstrumentTestKit.h"
#include "OrvanaInstrument.h"
#include "OrvanaTunevia.h"
#include "ProfileNameVisitor.h"
#include "Tunevia.h"

namespace {

// An instrument of the line that tells a name and a serial number without a
// port.
struct NamedOrvana : OrvanaInstrument {
    // In the initialiser list the parameters hide the members of the same name, so the moves take
    // from the parameters and leave the members filled.
    NamedOrvana(std::string name, std::string serial) : name(std::move(name)), serial(std::move(serial)) {}
    std::string GetDeviceName() override { return name; }
    // Counts the calls, so that a test can tell a serial number that was refused from one that was
    // never asked for.
    std::string GetSerialNumber() override {
        ++serialAsks;
        return serial;
    }
    std::string name, serial;
    int serialAsks = 0;
};

// The fake component's controls, through a handle of the test's own: the
// client's handle is the same library, so both see one state.
class FakeComponent {
public:
    // The loader counts references: opening a library that is already loaded gives the same copy
    // with its variables as they are. A switch set through this handle is therefore seen by the
    // client under test.
    FakeComponent() : mModule(dlopen(FAKE_TUNEVIA, RTLD_NOW | RTLD_LOCAL)) {
        Symbol("FakeTunevia_Set", mSet);
        Symbol("FakeTunevia_Get", mGet);
        Symbol("FakeTunevia_LastPath", mLastPath);
        Symbol("FakeTunevia_LastValues", mLastValues);
        // A component that stayed loaded keeps its counters and switches, so they are put back
        // before a test starts. Status 0 raises no error; together with the three flags set to 1
        // below, calls succeed until a test changes a key.
        for (const char* key : {"status.profiled", "status.load", "status.profiling", "loads", "profilings", "info"})
            Set(key, 0);
        for (const char* key : {"profiled", "loaded", "ok"}) Set(key, 1);
    }
    // Gives back this handle's reference alone; the library stays loaded while another handle to
    // it is open.
    ~FakeComponent() { dlclose(mModule); }
    void Set(const char* key, int value) { mSet(key, value); }
    int Get(const char* key) { return mGet(key); }
    std::string LastPath() { return mLastPath(); }
    const float* LastValues() { return mLastValues(); }

private:
    // ASSERT_NE returns from the function it stands in, which gtest allows in a void function but
    // not in a constructor; the lookup therefore has its own function. F is deduced from the
    // member passed, so the cast follows the declared signature.
    template <typename F> void Symbol(const char* name, F& f) {
        void* symbol = dlsym(mModule, name);
        ASSERT_NE(symbol, nullptr) << name;
        f = reinterpret_cast<F>(symbol);
    }
    void* mModule;
    void (*mSet)(const char*, int) = nullptr;
    int (*mGet)(const char*) = nullptr;
    const char* (*mLastPath)() = nullptr;
    const float* (*mLastValues)() = nullptr;
};

// The fake component by a path relative to the working folder: loadable,
// were relative paths taken.
std::string RelativeComponentPath() {
    // Worked out on the text of the two paths alone. A component /b/tests/x.so seen from /b gives
    // "tests/x.so"; seen from /b/tests it gives "x.so", which the next line turns into "./x.so".
    std::string path = std::filesystem::path(FAKE_TUNEVIA).lexically_relative(std::filesystem::current_path()).string();
    if (path.find('/') == std::string::npos) path = "./" + path;  // a bare name would be searched for
    return path;
}

// Repeats the failing dlopen or dlsym to get the loader's own wording, so that expected log lines
// hold on any system. With a symbol given, the library must open and lack that symbol; the text is
// then that of the failed lookup.
std::string LoaderError(const std::string& path, const char* symbol = nullptr) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module && symbol) {
        EXPECT_EQ(dlsym(module, symbol), nullptr) << symbol;
    }
    // Read and copied before dlclose: a later loader call may replace the text, and dlerror clears
    // the error once it has told it.
    const char* error = dlerror();
    const std::string text = error ? error : "";
    if (module) dlclose(module);
    return text;
}

// Gives a test its own sandbox and a reset fake component. The tests call UseComponent before they
// make a client or adapter, because the component and folder are taken from these settings.
class TuneviaTest : public ::testing::Test {
protected:
    void UseComponent(const std::string& library, const std::string& location = "/srv/profiles") {
        AppConfig::Instance().WriteKey("Tunevia", "ComponentLibrary", library);
        AppConfig::Instance().WriteKey("Tunevia", "ProfilesLocation", location);
    }
    std::vector<std::string> Log() { return sandbox.LogLines("Tunevia"); }

    instrumenttest::Sandbox sandbox;
    FakeComponent fake;
};

TEST(ProfileNameVisitorTest, NameByModelAndSerialNumber) {
    struct Case {
        const char* model;
        const char* serial;
        const char* name;
    };
    // The name is a prefix for the model, the serial number filled up with zeros to six
    // characters, and ".pro": T72 with "99" gives OVT72 + 000099. Models can share a prefix, as
    // T81 does with T83 and QS21 with QS23. Letters keep their case.
    const Case cases[] = {
        {"ORVANA T83", "1234", "OVT83001234.pro"},
        {"ORVANA T81", "1234", "OVT83001234.pro"},
        {"ORVANA T72", "99", "OVT72000099.pro"},
        {"ORVANA QS21", "12345", "QS23012345.pro"},
        {"ORVANA QS23", "A12b45", "QS23A12b45.pro"},
        {"T83 T72", "1", "OVT72000001.pro"},      // a later match replaces an earlier one
        {"T72 QS21", "1", "QS23000001.pro"},
        {"ORVANA T42", "1234", ""},
        {"", "1234", ""},
        // The serial number becomes part of a path: one to six letters or digits only.
        {"ORVANA T72", "1234567", ""},
        {"ORVANA T72", "", ""},
        {"ORVANA T72", "../etc", ""},
        {"ORVANA T72", "12 45", ""},
        {"ORVANA T72", "12/45", ""},
    };
    instrumenttest::Sandbox sandbox;
    for (const Case& c : cases) {
        NamedOrvana instrument(c.model, c.serial);
        ProfileNameVisitor visitor;
        instrument.Accept(visitor);
        EXPECT_EQ(visitor.GetName(), c.name) << c.model << " " << c.serial;
        EXPECT_EQ(visitor.HasName(), std::string(c.name) != "") << c.model << " " << c.serial;
        // The serial number is asked only for a model that has a profile.
        EXPECT_EQ(instrument.serialAsks, ProfileNameVisitor::Prefix(c.model).empty() ? 0 : 1) << c.model;
    }
}

// An instrument that does not answer (here: one without a port) tells no
// model, so it has no profile name; asking does not fail.
TEST(ProfileNameVisitorTest, SilentInstrumentHasNoName) {
    instrumenttest::Sandbox sandbox;
    OrvanaInstrument silent;
    ProfileNameVisitor visitor;
    EXPECT_NO_THROW(silent.Accept(visitor));
    EXPECT_FALSE(visitor.HasName());
    EXPECT_EQ(visitor.GetName(), "");
}

TEST_F(TuneviaTest, WithoutAComponentNothingIsProfiled) {
    const std::string relative = RelativeComponentPath();
    // Guards the test itself: an absolute path here would load the component and the case would
    // prove nothing.
    ASSERT_NE(relative.front(), '/');
    // The reason logged, in the loader's words where it gave one.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {relative, {"Tunevia: component not loaded: " + relative + " is no absolute path"}},
        {sandbox.Dir().File("missing.so"),
         {"Tunevia: component not loaded: " + LoaderError(sandbox.Dir().File("missing.so"))}},
        {FAKE_TUNEVIA_INCOMPLETE,
         {"Tunevia: component not used: " + LoaderError(FAKE_TUNEVIA_INCOMPLETE, "TuneviaLoadProfile")}},
    };
    for (const auto& [library, reason] : cases) {
        UseComponent(library);
        // The log grows over the four rounds, so the comparison below starts at the lines this
        // round adds.
        const size_t before = Log().size();
        Tunevia client;
        NamedOrvana instrument("ORVANA T72", "99");
        EXPECT_FALSE(client.SelectProfile(instrument)) << library;
        EXPECT_FALSE(client.IsInstrumentProfiled()) << library;
        float in[36] = {}, out[36];
        // A value that profiling zeros would not give, so a write to the output would show.
        std::fill(std::begin(out), std::end(out), -1.0f);
        EXPECT_FALSE(client.Profiling(in, out)) << library;
        EXPECT_EQ(out[0], -1.0f) << "untouched";
        // The profiles folder is read only once a component was made.
        std::vector<std::string> expected = reason;
        for (const char* line : {"Tunevia", "Tunevia: SelectProfile", "Tunevia: ProfileLoadSuccess: 0",
                                 "Tunevia: Instrument Profiled"})
            expected.emplace_back(line);
        const std::vector<std::string> log = Log();
        // Profiling adds no line of its own here, whereas with a component it logs "Tunevia:
        // Profiling".
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()), expected) << library;
    }
    EXPECT_EQ(fake.Get("loads"), 0);
}

TEST_F(TuneviaTest, SelectProfileLoadsOnceAndKeepsTheResult) {
    // The folder ends in a slash here and has none in the adapter test; both must give a path with
    // a single slash before the file name.
    UseComponent(FAKE_TUNEVIA, "/srv/profiles/");
    Tunevia client;
    NamedOrvana t72("ORVANA T72", "99");
    EXPECT_TRUE(client.SelectProfile(t72));
    EXPECT_EQ(fake.LastPath(), "/srv/profiles/OVT72000099.pro");
    // From here a fresh load would fail, so a true result can only come from the first one.
    fake.Set("loaded", 0);
    EXPECT_TRUE(client.SelectProfile(t72)) << "the kept result";
    EXPECT_EQ(fake.Get("loads"), 1);

    // Another instrument loads its own; a failed load is kept as well.
    NamedOrvana qs("ORVANA QS21", "12345");
    EXPECT_FALSE(client.SelectProfile(qs));
    // The reverse check: a fresh load would now succeed, so false shows that the failure was kept
    // and not tried again.
    fake.Set("loaded", 1);
    EXPECT_FALSE(client.SelectProfile(qs));
    EXPECT_EQ(fake.Get("loads"), 2);

    // A model without a profile ends the selection at once.
    NamedOrvana t42("ORVANA T42", "1234");
    EXPECT_FALSE(client.SelectProfile(t42));

    // The path is logged on both calls for an instrument, but "LoadProfile" on the first alone.
    // The T42 leaves just its opening line, without a ProfileLoadSuccess.
    EXPECT_EQ(Log(), (std::vector<std::string> {
                         "Tunevia", "TuneviaPath: /srv/profiles/",
                         "Tunevia: SelectProfile", "Tunevia: ProfilePath /srv/profiles/OVT72000099.pro", "LoadProfile",
                         "Tunevia: ProfileLoadSuccess: 1",
                         "Tunevia: SelectProfile", "Tunevia: ProfilePath /srv/profiles/OVT72000099.pro",
                         "Tunevia: ProfileLoadSuccess: 1",
                         "Tunevia: SelectProfile", "Tunevia: ProfilePath /srv/profiles/QS23012345.pro", "LoadProfile",
                         "Tunevia: ProfileLoadSuccess: 0",
                         "Tunevia: SelectProfile", "Tunevia: ProfilePath /srv/profiles/QS23012345.pro",
                         "Tunevia: ProfileLoadSuccess: 0",
                         "Tunevia: SelectProfile",
                     }));
}

TEST_F(TuneviaTest, WithoutAProfilesFolderNothingIsLoaded) {
    UseComponent(FAKE_TUNEVIA, "");
    Tunevia client;
    NamedOrvana t72("ORVANA T72", "99");
    EXPECT_FALSE(client.SelectProfile(t72));
    EXPECT_EQ(fake.Get("loads"), 0);
    // The missing folder is noticed before the instrument is asked for its serial number.
    EXPECT_EQ(t72.serialAsks, 0);
    EXPECT_EQ(Log(), (std::vector<std::string> {"Tunevia", "TuneviaPath: ", "Tunevia: SelectProfile",
                                                "Tunevia: ProfileLoadSuccess: 0"}));
}

// The component gets 40 values: two zeros, the 36 bands times 100, two zeros. The fake adds 1 to
// what it is sent, so band 0 goes 0.25, 25, 26 and comes back as 0.26.
TEST_F(TuneviaTest, ProfilingScalesByAHundredAndWritesBackWhateverTheFlag) {
    UseComponent(FAKE_TUNEVIA);
    Tunevia client;
    float in[36], out[36];
    for (int i = 0; i < 36; ++i) in[i] = 0.25f + 0.01f * static_cast<float>(i);
    // With ok at 0 the call returns false, yet the output is still written; callers must go by the
    // result, not by whether the values changed.
    for (int ok : {1, 0}) {
        fake.Set("ok", ok);
        EXPECT_EQ(client.Profiling(in, out), ok == 1);
        const float* sent = fake.LastValues();
        EXPECT_EQ(sent[0], 0.0f);
        EXPECT_EQ(sent[1], 0.0f);
        EXPECT_EQ(sent[38], 0.0f);
        EXPECT_EQ(sent[39], 0.0f);
        EXPECT_EQ(fake.Get("info"), 0);
        for (int i = 0; i < 36; ++i) {
            EXPECT_FLOAT_EQ(sent[i + 2], in[i] * 100.0f) << i;
            EXPECT_FLOAT_EQ(out[i], (in[i] * 100.0f + 1.0f) / 100.0f) << i;
        }
    }
    EXPECT_EQ(Log(), (std::vector<std::string> {"Tunevia", "TuneviaPath: /srv/profiles", "Tunevia: Profiling",
                                                "Tunevia: Profiling"}));
}

TEST_F(TuneviaTest, AFailingStatusIsRaised) {
    UseComponent(FAKE_TUNEVIA);
    Tunevia client;
    NamedOrvana t72("ORVANA T72", "99");
    // The three calls get different status numbers, so an error can be matched to the call that
    // raised it.
    fake.Set("status.load", 5);
    EXPECT_THROW(client.SelectProfile(t72), TuneviaError);
    fake.Set("status.profiled", 6);
    try {
        client.IsInstrumentProfiled();
        ADD_FAILURE() << "no error";
    } catch (const TuneviaError& e) {
        EXPECT_EQ(e.GetStatus(), 6);
    }
    fake.Set("status.profiling", 7);
    float in[36] = {}, out[36];
    // Unlike a zero ok flag, a failing status leaves the output as it was.
    out[3] = -1.0f;
    EXPECT_THROW(client.Profiling(in, out), TuneviaError);
    EXPECT_EQ(out[3], -1.0f);
}

TEST_F(TuneviaTest, AdapterSwitchesTheProfileOfAProfiledInstrument) {
    UseComponent(FAKE_TUNEVIA);
    NamedOrvana t72("ORVANA T72", "99");
    OrvanaTunevia tunevia(t72);
    // Making the adapter already loads the profile, before any of its methods is called.
    EXPECT_EQ(fake.Get("loads"), 1);
    EXPECT_EQ(fake.LastPath(), "/srv/profiles/OVT72000099.pro");
    EXPECT_TRUE(tunevia.IsSupported());
    EXPECT_EQ(tunevia.GetProfileTextA(), "?");
    EXPECT_EQ(tunevia.GetProfileTextB(), "?");
    EXPECT_FALSE(tunevia.IsEnabled());
    // The status is 3 for a profiled instrument that is switched off, 1 when switched on and 0
    // when the instrument is not profiled.
    EXPECT_EQ(tunevia.GetStatus(), 3);

    Spectrum spectrum;
    for (size_t i = 0; i < 36; ++i) spectrum[i] = 0.5f;
    EXPECT_EQ(tunevia.ApplyProfile(spectrum), spectrum) << "not enabled: unchanged";
    EXPECT_EQ(fake.Get("profilings"), 0);

    tunevia.Enable(true);
    // The switch is stored in the user settings under the profile's file name, so it belongs to
    // one instrument and not to the program as a whole.
    EXPECT_EQ(sandbox.ReadUserKey("Tunevia", "OVT72000099.pro"), "1");
    EXPECT_TRUE(tunevia.IsEnabled());
    EXPECT_EQ(tunevia.GetStatus(), 1);
    Spectrum profiled = tunevia.ApplyProfile(spectrum);
    // 0.5 is sent as 50, the fake returns 51, and dividing by 100 gives 0.51.
    for (size_t i = 0; i < 36; ++i) EXPECT_FLOAT_EQ(profiled[i], 0.51f) << i;

    // No longer profiled: the stored switch no longer counts and is not changed.
    fake.Set("profiled", 0);
    // The adapter follows the component's present answer; it does not hold on to the one from when
    // it was made.
    EXPECT_FALSE(tunevia.IsSupported());
    EXPECT_FALSE(tunevia.IsEnabled());
    EXPECT_EQ(tunevia.GetStatus(), 0);
    tunevia.Enable(false);
    EXPECT_EQ(sandbox.ReadUserKey("Tunevia", "OVT72000099.pro"), "1");
    fake.Set("profiled", 1);
    tunevia.Enable(false);
    EXPECT_EQ(sandbox.ReadUserKey("Tunevia", "OVT72000099.pro"), "0");
    EXPECT_EQ(tunevia.GetStatus(), 3);
}

TEST_F(TuneviaTest, AdapterWithoutAProfileNameStoresNothing) {
    UseComponent(FAKE_TUNEVIA);
    // A model without a profile, and a serial number too long for a name.
    for (const auto& [model, serial] : {std::pair {"ORVANA T42", "4200123"}, std::pair {"ORVANA T72", "7200456"}}) {
        NamedOrvana instrument(model, serial);
        OrvanaTunevia tunevia(instrument);
        // Support depends on the component's profiled flag, not on a name, so both instruments
        // count as supported although no profile was loaded for them.
        ASSERT_TRUE(tunevia.IsSupported());
        // Without a name there is no key to store the switch under, so the call changes nothing
        // and the status stays 3.
        tunevia.Enable(true);
        EXPECT_FALSE(tunevia.IsEnabled()) << model;
        EXPECT_EQ(tunevia.GetStatus(), 3) << model;
    }
    // The component settings written by UseComponent go to the application's configuration, so a
    // "Tunevia" found in the user ini could only come from the adapter.
    EXPECT_EQ(testsupport::ReadFile(sandbox.UserIni()).find("Tunevia"), std::string::npos);
    EXPECT_EQ(fake.Get("loads"), 0);
}

}  // namespace
