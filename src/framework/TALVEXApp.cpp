/*
 * Starts the process in a fixed order, where later steps use what earlier ones set up: the folders
 * lead to the ini and language files, and the language decides the fonts and the help file. Once
 * the post office exists, the static handlers answer its framework messages. The silent switch,
 * the help file path and the application pointer are shared by the whole process.
 */
#include "TALVEXApp.h"

#include <QApplication>
#include <QPoint>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <sys/stat.h>

#include "AppDir.h"
#include "Application.h"
#include "Config.h"
#include "Language.h"
#include "MyMemoryBlock.h"
#include "Numbers.h"
#include "Paths.h"
#include "PostOffice.h"
#include "TBSingleton.h"

namespace {

bool gSilentStart = false;
TALVEXApp* gApp = nullptr;
std::string gHelpFile;

std::string ToUpper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool IsNumeric(const std::string& s) {
    // The empty check is needed because all_of is true for an empty string.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The file name of a path, without its folder.
std::string FileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name up to its last '.'.
std::string BaseName(const std::string& path) {
    std::string name = FileName(path);
    size_t dot = name.rfind('.');
    // A leading dot does not start an extension: ".ini" stays ".ini", while "a.b.c" becomes "a.b".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // A folder of the same name does not count as a file.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string VersionText(double version) {
    return Numbers::Fixed(version, 2);
}

}  // namespace

TALVEXApp::TALVEXApp() { gApp = this; }

TALVEXApp::~TALVEXApp() {
    mStartupLogo.reset();
    // When a newer object has registered itself since, its pointer must survive the end of this
    // one.
    if (gApp == this) gApp = nullptr;
}

TALVEXApp* TALVEXApp::GetApp() { return gApp; }

bool TALVEXApp::QueryExit() { return true; }

std::shared_ptr<QWidget> TALVEXApp::CreateStartupLogo() { return nullptr; }

bool TALVEXApp::GetStartupLogoPosition(QPoint& point) {
    point = QPoint(10, 10);
    return true;
}

void TALVEXApp::BeforeStartupLogo() {}

std::vector<std::string> TALVEXApp::GetDevelopers() { return {"TalvexBrenlow development team"}; }

void TALVEXApp::SetSilentStart(bool silent) { gSilentStart = silent; }
bool TALVEXApp::IsSilentStart() { return gSilentStart; }
const std::string& TALVEXApp::GetHelpFile() { return gHelpFile; }

CommandLineOptions TALVEXApp::ParseCommandLine(std::vector<std::string>& arguments) {
    CommandLineOptions options;
    // Searched before the upper-casing below, or "-s" would count as "-S" too.
    options.silentStart = std::find(arguments.begin(), arguments.end(), "-S") != arguments.end();
    for (std::string& a : arguments) a = ToUpper(a);
    // Stopping one short of the end leaves a last "-LNG" without a value unread. When the switch
    // is repeated, the last numeric value wins.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        // Nine digits, at most 999999999, still fit a 32-bit integer. The cast then keeps the low
        // 16 bits, so 70000 becomes 4464.
        if (arguments[i] == "-LNG" && IsNumeric(arguments[i + 1]))
            options.countryCode = static_cast<uint16_t>(Numbers::LeadingInteger(arguments[i + 1].substr(0, 9)));
    }
    return options;
}

// PrepareApp asks for this path twice, for the application configuration and for the fonts, so an
// override moves both.
std::string TALVEXApp::GetAppIniPath() {
    // The real program file's name, never the upper-cased argument 0.
    return Paths::Join(AppDir::BinDirEntry(), BaseName(AppDir::ProgramFile()) + ".ini");
}

// The arguments come by value: the upper-casing changes this copy and not the caller's list.
void TALVEXApp::PrepareApp(std::vector<std::string> arguments, const std::string& name,
                           const std::string& secondName, double version, const std::string& applicationCode) {
    // 1-2: switches; every argument is upper case from here on.
    CommandLineOptions options = ParseCommandLine(arguments);
    SetSilentStart(options.silentStart);
    Application::EnsureInstance();

    // 4-7: folders, names, the application and user ini files.
    AppDir::CreateAppDir(arguments.empty() ? std::string("QMTSER") : arguments[0]);
    AppName::CreateAppName(name, secondName, version);
    const std::string versionText = VersionText(version);
    AppConfig::CreateAppConfig(GetAppIniPath(), versionText);
    UserConfig::CreateUserConfig(BaseName(AppDir::ProgramName()) + ".ini", versionText);

    // 8: the language file; a country code from the command line chooses the language.
    const std::string languageFile = Paths::Join(AppDir::LngDirEntry(), applicationCode + ".LNG");
    Language::CreateLanguage(languageFile);
    // Code 0 keeps the language that CreateLanguage chose. The switch has to come before the fonts
    // and the help file, which both ask for the current language.
    if (options.countryCode != 0) Language::SetLanguageByCountryCode(options.countryCode);

    // 9: the framework configuration.
    TALVEXConfig::CreateTALVEXConfig(TALVEXConfig::DefaultPath());

    // 10: the post office under the program's upper-cased base name.
    PostOffice& po = PostOffice::Instance();
    // The office is created first, then the handlers are entered for the message numbers they
    // answer.
    po.CreatePostOffice(BaseName(AppDir::ProgramName()));
    po.ChangeMessageHdl(5, &TALVEXApp::ReadyHdl, 1);
    po.ChangeMessageHdl(6, &TALVEXApp::VersionHdl, 1);
    po.ChangeMessageHdl(7, &TALVEXApp::WindowGeometryHdl, 1);
    po.ChangeMessageHdl(49, &TALVEXApp::ActivateHdl, 1);

    // 11: fonts.
    AppFonts::LoadFonts(GetAppIniPath(), Language::IsJapanese() || Language::IsChinese());
    // Set before the splash window is made, so that its widgets start with this font.
    QApplication::setFont(AppFonts::GetAppFont());

    // 12-13: the splash window, unless the start is silent.
    BeforeStartupLogo();
    // Asked only after BeforeStartupLogo, which runs in a silent start too, so an override can
    // still change the switch.
    if (!IsSilentStart()) {
        mStartupLogo = CreateStartupLogo();
        if (mStartupLogo) mStartupLogo->show();
        // The main loop is not running yet; these passes give the splash window its chance to be
        // drawn before start-up goes on.
        for (int i = 0; i < 20; ++i) Application::Reschedule();
    }

    // 14: the help file of the language, or the English one.
    const std::string code = std::to_string(Language::GetCountryCode());
    // With application code "ABC" and country code 49 this is "ABC49.HLP", and the fallback is
    // "ABC1.HLP". The fallback is not checked, so the stored path may name a file that does not
    // exist.
    gHelpFile = Paths::Join(AppDir::HlpDirEntry(), applicationCode + code + ".HLP");
    if (!FileExists(gHelpFile)) gHelpFile = Paths::Join(AppDir::HlpDirEntry(), applicationCode + "1.HLP");
}

bool TALVEXApp::LoadText(const std::string& name) {
    return Text::LoadText(Paths::Join(AppDir::LngDirEntry(), name), Language::GetCountryCode());
}

void TALVEXApp::CloseStartupLogo() {
    // A repeated call finds the pointer empty and does nothing.
    if (mStartupLogo) {
        mStartupLogo->hide();
        mStartupLogo.reset();
    }
}

void TALVEXApp::Exit() {
    gHelpFile.clear();
    Text::FreeResources();
    TBSingleton::DeleteAllSingleton();
}

unsigned char TALVEXApp::ReadyState() { return Application::IsInExecute() ? 0 : 3; }

long TALVEXApp::ReadyHdl(TALVEXEvent& event) {
    MyMemoryBlock answer;
    answer << ReadyState();
    PostOffice::Instance().Answer(event, answer);
    return 0;
}

long TALVEXApp::VersionHdl(TALVEXEvent& event) {
    MyMemoryBlock answer;
    // The casts pick the width of each value written; without them both would go in as int. The
    // first byte is 0 here whatever the event loop is doing.
    answer << static_cast<unsigned char>(0) << static_cast<short>(260);
    PostOffice::Instance().Answer(event, answer);
    return 0;
}

long TALVEXApp::WindowGeometryHdl(TALVEXEvent& event) {
    // Without an active top window the geometry is all zeros.
    short x = 0, y = 0, w = 0, h = 0;
    if (QWidget* top = QApplication::activeWindow()) {
        // frameGeometry includes the title bar and borders; each value is narrowed to 16 bits for
        // the answer.
        QRect r = top->frameGeometry();
        x = static_cast<short>(r.x());
        y = static_cast<short>(r.y());
        w = static_cast<short>(r.width());
        h = static_cast<short>(r.height());
    }
    MyMemoryBlock answer;
    answer << static_cast<unsigned char>(0) << x << y << w << h;
    PostOffice::Instance().Answer(event, answer);
    return 0;
}

long TALVEXApp::ActivateHdl(TALVEXEvent& event) {
    if (QWidget* window = Application::GetAppWindow()) {
        // Raising alone would leave a minimized window minimized, so it is restored first.
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
    }
    MyMemoryBlock answer;
    // The sender gets its answer even when there is no window to activate.
    answer << ReadyState();
    PostOffice::Instance().Answer(event, answer);
    return 0;
}

void RescheduleAndSleep(int milliseconds) { Application::RescheduleAndSleep(milliseconds); }
