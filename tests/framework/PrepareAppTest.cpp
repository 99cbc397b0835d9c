// PrepareApp in a private set of folders: which files and names it chooses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AppDir.h"
#include "Application.h"
#include "Config.h"
#include "PostOffice.h"
#include "PrivateFolders.h"
#include "TALVEXApp.h"
#include "TestSupport.h"

namespace {

class TestApp : public TALVEXApp {
public:
    int Main(int, char**) override { return 0; }
    bool UseSVLook() override { return true; }
};

}  // namespace

TEST(PrepareApp, UpperCasedNameNamesThePostOfficeAndUserIniOnly) {
    testsupport::XdgSandbox sandbox;
    testsupport::TempDir program;
    ::setenv("VIREON_PROGRAM_DIR", program.Path().c_str(), 1);
    Application::EnsureInstance();

    TestApp app;
    // Message 5 answers "not ready" until the event loop runs.
    EXPECT_EQ(TALVEXApp::ReadyState(), 3);
    app.PrepareApp({"/opt/vireon/qmtser", "-S"}, "Vireon", "Vireon", 2.81, "QMTSER");

    EXPECT_TRUE(TALVEXApp::IsSilentStart());
    EXPECT_EQ(PostOffice::Instance().GetName(), "QMTSER");
    EXPECT_EQ(UserConfig::Instance().Path(), sandbox.UserIni());
    // The application ini is named after the real program file, in the program folder.
    EXPECT_EQ(AppConfig::Instance().Path(), program.Path() + "/" + AppDir::ProgramFile() + ".ini");
    EXPECT_EQ(AppDir::ProgramFile(), "framework_test");
    // Without a help file of its own the language falls back to the English one.
    EXPECT_EQ(TALVEXApp::GetHelpFile(), program.Path() + "/help/QMTSER1.HLP");

    PostOffice::Instance().ClosePostOffice();
    ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
}
