/*
 * Gives the window tests a closed world: a temporary folder with its own configuration, log and
 * language texts, one fixed font, and instruments that exist only in memory. A test fills in a
 * FakeWorld, and the fake instrument, profiler and scan table read their answers from it and
 * record there what they were asked to do. FakeFamilies puts these instruments into the tables
 * from which the factory creates them, so the code under test reaches them in the usual way. Much
 * of this is state of the whole process, so the destructors put it back, and a Sandbox has to
 * exist before FakeFamilies is built.
 */
#include "WindowsTestKit.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPixmap>
#include <cstdlib>
#include <stdexcept>

#include "Application.h"
#include "Config.h"
#include "InstrumentException.h"
#include "InstrumentFactory.h"
#include "InstrumentFamilies.h"
#include "InstrumentFamilyTable.h"
#include "InstrumentVisitor.h"
#include "Language.h"
#include "LogFile.h"
#include "Paths.h"
#include "PrivateFolders.h"

namespace windowstest {

namespace {

// Holds no state of its own, so each object made for the same world sees the same switch and adds
// to the same list of calls.
class FakeTunevia : public TuneviaInterface {
public:
    explicit FakeTunevia(FakeWorld& world) : mWorld(world) {}
    bool IsSupported() override { return mWorld.tuneviaSupported; }
    void Enable(bool on) override {
        // Records each call, even one that does not change the switch, so a test notices a
        // needless write.
        mWorld.enableCalls.push_back(on);
        mWorld.tuneviaEnabled = on;
    }
    // A profiler that does not answer reads as not enabled.
    bool IsEnabled() override { return mWorld.tuneviaSupported && mWorld.tuneviaEnabled; }
    std::string GetProfileTextA() override { return mWorld.profileA; }
    std::string GetProfileTextB() override { return mWorld.profileB; }
    int GetStatus() override { return mWorld.tuneviaEnabled ? 1 : 3; }

private:
    FakeWorld& mWorld;
};

class FakeScan : public ScanInterface {
public:
    explicit FakeScan(FakeWorld& world) : mWorld(world) {}
    std::string GetDeviceName() override { return mWorld.scanName; }
    std::string GetSerialNumber() override { return mWorld.scanSerial; }
    std::string GetFirmwareVersion() override { return mWorld.scanFirmware; }

private:
    FakeWorld& mWorld;
};

// The windows are measured in one known font, whatever fonts the machine
// has: DejaVu Sans (fonts-dejavu-core, scripts/setup.sh), loaded from its
// file and made the application's font at the system font's size.
void UseTheTestFont() {
    // The static loads the files once per process. If one is missing, the exception leaves it
    // uninitialised and the next call tries again.
    static const bool loaded = [] {
        const char* const files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
        for (const char* file : files)
            if (QFontDatabase::addApplicationFont(file) < 0)
                throw std::runtime_error(std::string("the test font ") + file + " is missing (scripts/setup.sh)");
        return true;
    }();
    (void)loaded;
    // Starts from a copy of the application's font so that its size stays, and replaces just the
    // family.
    QFont font = QApplication::font();
    font.setFamilies({"DejaVu Sans"});
    // Keeps Qt from borrowing missing characters from other fonts, whose widths would differ from
    // machine to machine.
    font.setStyleStrategy(QFont::NoFontMerging);
    QApplication::setFont(font);
}

}  // namespace

Sandbox::Sandbox() {
    InstallInstrumentFamilies();
    // The font functions that follow need the application object, so it has to come first.
    Application::EnsureInstance();
    UseTheTestFont();
    ::setenv("VIREON_PROGRAM_DIR", mDir.Path().c_str(), 1);
    // This name and the next differ in case alone, so they are two files only on a case-sensitive
    // file system.
    AppConfig::Create(mDir.File("qmtser.ini"));
    UserConfig::Create(mDir.File("QMTSER.ini"));
    LogFile::Instance().SetPath(mDir.File("QMTSER.log"));

    const std::string language = Paths::Join(testsupport::BinDir(), "language");
    Language::CreateLanguage(Paths::Join(language, "QMTSER.LNG"));
    Language::SetLanguageByCountryCode(1);
    for (const char* name : {"QMTSer", "QMTLib", "Talvex", "Device"}) Text::LoadText(Paths::Join(language, name), 1);
}

// Points the program folder away from mDir, which is destroyed right after this body.
Sandbox::~Sandbox() {
    Text::FreeResources();
    ResetInstrumentFactory();
    ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
}

std::string Sandbox::UserKey(const std::string& section, const std::string& key) const {
    // The default tells a key that was not written from one that was written empty.
    return UserConfig::Instance().ReadKey(section, key, "<missing>");
}

void Sandbox::SetUserKey(const std::string& section, const std::string& key, const std::string& value) {
    UserConfig::Instance().WriteKey(section, key, value);
}

BoxRecorder::BoxRecorder(int answer) : mAnswer(answer) {
    // The responder keeps a pointer to this recorder, so the destructor has to remove it.
    MessageBox::SetResponder([this](const MessageBox::Request& request) {
        mBoxes.push_back(request);
        return mAnswer;
    });
}

BoxRecorder::~BoxRecorder() { MessageBox::SetResponder({}); }

// Tries the first port and the first rate, so both lists must hold at least one entry. The attempt
// is recorded before the callbacks run and therefore counts even if one of them throws or the
// world refuses. The parameters are kept only on success.
bool FakeInstrument::Connect(const ConnectionParameters& params, std::function<void()> progress) {
    const unsigned short port = *params.GetPorts().begin();
    const unsigned baud = params.GetBaudRates().front();
    mWorld.attempts.emplace_back(port, baud);
    if (progress) progress();
    if (mWorld.duringConnect) mWorld.duringConnect();
    mConnected = mWorld.answer(port, baud);
    if (mConnected) mUsed = params;
    return mConnected;
}

bool FakeInstrument::SetMaxSpeed(bool on) {
    // Notes the request and agrees, but leaves the rate in mUsed as it was.
    mWorld.maxSpeedCalls.push_back(on);
    return true;
}

int FakeInstrument::GetStatus() {
    if (mWorld.statusThrows) throw InstrumentException(4);
    return mConnected ? mWorld.connectedStatus : 2;
}

ConnectionParameters FakeInstrument::GetConnectionParameters() {
    // While connected, these are the parameters that worked; before that, the rates the world
    // offers, with no port set here.
    if (mConnected) return mUsed;
    ConnectionParameters params;
    params.SetBaudRates(mWorld.baudRates);
    return params;
}

std::shared_ptr<TuneviaInterface> FakeInstrument::CreateTunevia() {
    if (!mWorld.hasTunevia) return nullptr;
    return std::make_shared<FakeTunevia>(mWorld);
}

std::shared_ptr<ScanInterface> FakeInstrument::CreateScan() {
    if (!mWorld.hasScan) return nullptr;
    return std::make_shared<FakeScan>(mWorld);
}

void FakeInstrument::Accept(InstrumentVisitor& visitor) {
    // Counts the visit even when there is no Talvex object to hand over.
    ++mWorld.accepts;
    if (mWorld.visitAs) visitor.VisitTalvex(*mWorld.visitAs);
}

void FakeInstrument::Calibrate() {
    ++mWorld.calibrations;
    // An empty value means success. A negative one stands for a lost line and throws a
    // runtime_error, while for example 4 throws an InstrumentException with code 4.
    if (!mWorld.calibrationFails) return;
    if (*mWorld.calibrationFails < 0) throw std::runtime_error("line gone");
    throw InstrumentException(*mWorld.calibrationFails);
}

FakeFamilies::FakeFamilies(FakeWorld& world) {
    // The lambda keeps a reference, so the world must outlive the families and each instrument
    // made from them.
    auto create = [&world] { return std::shared_ptr<InstrumentInterface>(std::make_shared<FakeInstrument>(world)); };
    InstrumentFamilies().push_back({0, [] { return std::vector<std::string>{kSpectro, kDensito}; }, create, {}});
    InstrumentFamilies().push_back({1, [] { return std::vector<std::string>{kOtherVendorDevice}; }, create, {}});
    // Must match the number of entries added above, because the destructor removes that many from
    // the end.
    mAdded = 2;
    // Sets the real vendor families aside, so that the factory, reset below, does not offer them
    // beside the fakes.
    mSavedVendors.swap(VendorFamilies());
    ResetInstrumentFactory();
}

FakeFamilies::~FakeFamilies() {
    // Removes from the end, which is right as long as nobody else has added entries since the
    // constructor.
    for (size_t i = 0; i < mAdded; ++i) InstrumentFamilies().pop_back();
    VendorFamilies().swap(mSavedVendors);
    ResetInstrumentFactory();
}

void SaveScreenshot(QWidget* widget, const std::string& fileName) {
    const char* folder = std::getenv("VIREON_SCREENSHOTS");
    // Without the variable, or with an empty one, no picture is taken, so tests can call this
    // unconditionally.
    if (!folder || !*folder) return;
    // Qt picks the image format from the ending of the file name.
    widget->grab().save(QString::fromStdString(Paths::Join(folder, fileName)));
}

}  // namespace windowstest
