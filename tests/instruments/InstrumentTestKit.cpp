/*
 * Gives instrument tests a private environment and an instrument that obeys a script. Sandbox
 * points the process-wide configuration, log and texts into its temporary folder, so tests share
 * that state and need one sandbox at a time. FakeFamily puts a creator into the family list, from
 * which the factory builds FakeInstrument objects; these take their behaviour from the FakeScript
 * and write back what was done to them.
 */
#include "InstrumentTestKit.h"

#include <fstream>

#include "Config.h"
#include "InstrumentFactory.h"
#include "InstrumentFamilies.h"
#include "InstrumentFamilyTable.h"
#include "Language.h"
#include "LogFile.h"

namespace instrumenttest {

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

Sandbox::Sandbox() {
    InstallInstrumentFamilies();
    AppConfig::Create(AppIni());
    UserConfig::Create(UserIni());
    LogFile::Instance().SetPath(mDir.File("QMTSER.log"));
    WriteFile(mDir.File("Device.en.txt"),
              "[QMTEinstellung]\n10 = Talvex\n11 = " + std::string(kTalvexIdEn) +
                  "\n13 = Second vendor\n14 = Third vendor\n15 = Datacolor\n");
    WriteFile(mDir.File("Device.de.txt"),
              "[QMTEinstellung]\n10 = Talvex GmbH\n11 = " + std::string(kTalvexIdDe) +
                  "\n13 = Zweiter Hersteller\n14 = Dritter Hersteller\n15 = Datacolor AG\n");
    Language::SetLanguageByCountryCode(1);
    // Gets only the common stem "Device", so both language files must have been written by now.
    Text::LoadText(mDir.File("Device"), 1);
}

// Puts back what a test may have changed for the whole process: the language, the loaded texts and
// the registry with its test families.
Sandbox::~Sandbox() {
    Language::SetLanguageByCountryCode(1);
    Text::FreeResources();
    ResetInstrumentFactory();
}

std::vector<std::string> Sandbox::LogLines(const std::string& section) const {
    std::ifstream in(mDir.File("QMTSER.log"));
    std::vector<std::string> lines;
    const std::string mark = "[" + section + "] ";
    for (std::string line; std::getline(in, line);) {
        // Keeps what follows the mark: for section "Communication", a line ending in
        // "[Communication] Device state: connected" yields "Device state: connected". Other lines
        // are skipped, and a missing log gives an empty list.
        size_t at = line.find(mark);
        if (at != std::string::npos) lines.push_back(line.substr(at + mark.size()));
    }
    return lines;
}

std::string Sandbox::ReadUserKey(const std::string& section, const std::string& key) const {
    // The default makes an absent key distinguishable from one that is there but empty.
    return UserConfig::Instance().ReadKey(section, key, "<missing>");
}

FakeInstrument::FakeInstrument(FakeScript& script) : mScript(script) { ++mScript.created; }

FakeInstrument::~FakeInstrument() { ++mScript.destroyed; }

bool FakeInstrument::Connect(const ConnectionParameters& params, std::function<void()> progress) {
    // One call tries a single pair, the lowest port and the first rate, so params must hold at
    // least one of each.
    const unsigned short port = *params.GetPorts().begin();
    const unsigned baud = params.GetBaudRates().front();
    // Recorded before the script answers, so an attempt that fails or throws is counted too.
    mScript.attempts.emplace_back(port, baud);
    if (progress) progress();
    if (mScript.duringConnect) mScript.duringConnect();
    mConnected = mScript.answer(port, baud);
    if (mConnected) mUsed = params;
    return mConnected;
}

void FakeInstrument::Disconnect() {
    ++mScript.disconnects;
    mConnected = false;
}

bool FakeInstrument::IsConnected() {
    if (mScript.isConnectedThrows) throw std::runtime_error("line gone");
    return mConnected;
}

// Once connected, returns the parameters of the attempt that succeeded; before that, only the
// scripted rates, with no port set.
ConnectionParameters FakeInstrument::GetConnectionParameters() {
    if (mConnected) return mUsed;
    ConnectionParameters params;
    params.SetBaudRates(mScript.baudRates);
    return params;
}

bool FakeInstrument::IsMeasurementAvailable() {
    ++mScript.measurementChecks;
    return false;
}

FakeFamily::FakeFamily(FakeScript& script) {
    // The creator holds the script by reference, so the script must outlive this family.
    InstrumentFamilies().push_back(
        {0, [] { return std::vector<std::string>{kId}; },
         [&script] { return std::shared_ptr<InstrumentInterface>(std::make_shared<FakeInstrument>(script)); }, {}});
    ResetInstrumentFactory();
}

FakeFamily::~FakeFamily() {
    // Removes whatever entry is last, so families added after this one must be taken out first.
    InstrumentFamilies().pop_back();
    ResetInstrumentFactory();
}

}  // namespace instrumenttest
