/*
 * Hosts the server's application object inside a test process. The constructor points
 * configuration and log at a temporary folder, adds one more instrument family and creates the
 * handlers; the destructor undoes this in a fixed order. A test connects an instrument, passes
 * requests directly to the post office's receive function, and then reads the answer, the
 * simulator's commands or the log. The other family's script is one object per process, shared
 * with its instruments by reference, so two Servers alive at once would disturb each other.
 */
#include "ServerTestKit.h"

#include <QCoreApplication>
#include <chrono>
#include <fstream>

#include "Application.h"
#include "Config.h"
#include "InstrumentFactory.h"
#include "InstrumentFamilies.h"
#include "Language.h"
#include "LogFile.h"
#include "ObjectIdQMT.h"
#include "PostOffice.h"
#include "SendArgs.h"
#include "TALVEXApp.h"
#include "TBSingleton.h"
#include "Tintwire.h"

namespace servertest {

namespace {

constexpr const char* kOtherId = "Other family";
OtherScript gOther;

}  // namespace

std::string Answer::Hex() const {
    if (!answered) return "<none>";
    std::string text = block.ToHex();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

SerialPort::PortProbe Absent(int) { return {}; }

// done() is asked before the clock, so a condition that already holds succeeds even with a limit
// of 0. A single long event handler can overrun the limit.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

MyMemoryBlock Fields(const std::vector<std::string>& fields) {
    MyMemoryBlock block;
    for (const std::string& field : fields) {
        String error;
        // A field that does not parse throws with its text and the reason, so a mistyped test
        // stops here and no shortened request is sent.
        if (!AppendField(field, block, error)) throw std::invalid_argument(field + ": " + error);
    }
    return block;
}

Server::Server() {
    // Assigned in place because instruments refer to this object; without it, one test's script
    // would carry over into the next.
    gOther = OtherScript{};
    Application::EnsureInstance();
    AppConfig::Create(mDir.File("qmtser.ini"));
    UserConfig::Create(mDir.File("QMTSER.ini"));
    LogFile::Instance().SetPath(mDir.File("QMTSER.log"));
    Language::SetLanguageByCountryCode(1);
    const std::string languageDir = VIREON_LANGUAGE_DIR;
    for (const char* name : {"QMTSer", "QMTLib", "Talvex", "Device"}) Text::LoadText(languageDir + "/" + name, 1);
    // Answers at once, so no box waits for a person. The lambda holds this, which is why the
    // destructor removes it.
    MessageBox::SetResponder([this](const MessageBox::Request& request) {
        mBoxes.push_back(request);
        return static_cast<int>(MessageBox::Ok);
    });
    // Must stay the last entry while the Server lives, because the destructor takes it out with
    // pop_back.
    InstrumentFamilies().push_back({0, [] { return std::vector<std::string>{kOtherId}; },
                                    [] { return std::shared_ptr<InstrumentInterface>(std::make_shared<OtherInstrument>(gOther)); },
                                    {}});
    ResetInstrumentFactory();

    mApp = std::make_unique<MyApp>();
    mApp->RegisterLinks();
    mApp->RegisterDeviceLinks();
    Tintwire::CreateInstance(std::make_shared<ObjectIdQMT>());
}

Server::~Server() {
    // Serving ends first, since the instrument rule uses mApp. The instrument is then disconnected
    // while both application and simulator still exist, and the simulator stops last.
    ClosePostOffice();
    TBSingleton::Unregister(Tintwire::SingletonName).reset();
    Disconnect();
    mApp.reset();
    if (mRunner) mRunner->Stop();
    InstrumentFamilies().pop_back();
    ResetInstrumentFactory();
    MessageBox::SetResponder({});
    Text::FreeResources();
}

bool Server::ConnectSimulator(const qmtsim::Profile& profile) {
    mRunner = std::make_unique<qmtsim::QMTSimRunner>(profile);
    mRunner->Start();
    // The simulator's path stands in for COM1 in the private ini file, so port index 0 leads to
    // it.
    UserConfig::Instance().WriteKey("SerialDevices", "COM1", mRunner->SlavePath());
    return Connect(InstrumentSelection(0, ""), ConnectionParameters(0, static_cast<unsigned>(profile.baud)));
}

void Server::ConnectOther(int sourceStandard) {
    gOther.sourceStandard = sourceStandard;
    Connect(InstrumentSelection(0, kOtherId), ConnectionParameters(0, 9600));
}

bool Server::ConnectDriverLibrary(const std::string& device) {
    return Connect(InstrumentSelection(0, device), ConnectionParameters(0, 9600));
}

bool Server::Connect(const InstrumentSelection& selection, const ConnectionParameters& params) {
    InstrumentManager& manager = mApp->GetInstrumentManager();
    manager.SelectInstrument(selection);
    const bool found = manager.TryConnect(params, {});
    manager.UpdateConnected();
    return found;
}

OtherScript& Server::Other() { return gOther; }

void Server::Disconnect() {
    if (mApp) mApp->GetInstrumentManager().Disconnect();
}

Answer Server::Request(long number, const std::vector<std::string>& fields) { return Request(number, Fields(fields)); }

Answer Server::Request(long number, const MyMemoryBlock& block) {
    TALVEXEvent event(number, block, "RELAYTEST");
    // The answer is read from the event as soon as this returns; a handler that has not answered
    // by then counts as unanswered.
    PostOffice::Instance().CommunicationReceiveFunction(event);
    Answer answer;
    answer.answered = event.IsAnswered();
    answer.block = event.GetAnswer();
    return answer;
}

std::vector<std::string> Server::Commands() {
    std::vector<std::string> commands;
    mRunner->With([&](qmtsim::QMTSimulator& sim) { commands = sim.Commands(); });
    return commands;
}

void Server::ClearCommands() {
    mRunner->With([](qmtsim::QMTSimulator& sim) { sim.ClearCommands(); });
}

void Server::Queue(const std::string& hex) {
    // Only the colon and line end are added: "0A0B" becomes ":0A0B\r\n". Anything else the frame
    // needs must be in hex.
    mRunner->With([&](qmtsim::QMTSimulator& sim) { sim.QueueReply(":" + hex + "\r\n"); });
}

bool Server::OpenPostOffice() {
    PostOffice& office = PostOffice::Instance();
    if (!office.CreatePostOffice("QMTSER")) return false;
    // Set only after creation succeeded, so after a failure ClosePostOffice does nothing.
    mServing = true;
    office.ChangeMessageHdl(5, &TALVEXApp::ReadyHdl, 1);
    office.ChangeMessageHdl(6, &TALVEXApp::VersionHdl, 1);
    office.ChangeMessageHdl(7, &TALVEXApp::WindowGeometryHdl, 1);
    office.ChangeReceiveFunction(&MyApp::ReceiveFunction);
    office.SetInstrumentRule([this](const TALVEXEvent& e) { return mApp->NeedsInstrument(e); });
    return true;
}

void Server::ClosePostOffice() {
    if (!mServing) return;
    mServing = false;
    PostOffice& office = PostOffice::Instance();
    office.SetInstrumentRule({});
    office.ChangeReceiveFunction({});
    office.ClosePostOffice();
}

size_t Server::LogSize() const {
    // Opened at its end, so the position is the size in bytes; a log that cannot be opened counts
    // as 0.
    std::ifstream in(mDir.File("QMTSER.log"), std::ios::ate | std::ios::binary);
    return in ? static_cast<size_t>(in.tellg()) : 0;
}

std::vector<std::string> Server::LogLines(const std::string& section, size_t from) const {
    std::ifstream in(mDir.File("QMTSER.log"));
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<std::string> lines;
    const std::string mark = "[" + section + "] ";
    for (std::string line; std::getline(in, line);) {
        // The mark may stand anywhere in the line, and what precedes it is cut off: for "Connect",
        // a line ending in "[Connect] Not found" yields "Not found".
        size_t at = line.find(mark);
        if (at != std::string::npos) lines.push_back(line.substr(at + mark.size()));
    }
    return lines;
}

}  // namespace servertest
