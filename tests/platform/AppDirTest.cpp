#include <cstdlib>
#include <gtest/gtest.h>

#include "AppDir.h"
#include "PrivateFolders.h"

namespace {

// Argument 0 names the process; the folders come from the program folder
// and keep their case.
TEST(AppDir, FoldersFromProgramFolderNameFromArgumentZero) {
    ::setenv("VIREON_PROGRAM_DIR", "/opt/Vireon/share", 1);
    AppDir::CreateAppDir("/SOME/OTHER/PLACE/QMTSER");
    EXPECT_EQ(AppDir::BinDirEntry(), "/opt/Vireon/share");
    EXPECT_EQ(AppDir::LngDirEntry(), "/opt/Vireon/share/language");
    EXPECT_EQ(AppDir::HlpDirEntry(), "/opt/Vireon/share/help");
    EXPECT_EQ(AppDir::ProgramName(), "QMTSER");
    EXPECT_EQ(AppDir::ProgramFile(), "platform_test");   // the real executable
    AppDir::CreateAppDir("QMTSER.BIN");
    EXPECT_EQ(AppDir::ProgramName(), "QMTSER.BIN");
    ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
}

TEST(AppName, VersionText) {
    AppName::CreateAppName("Vireon", "Vireon", 2.81);
    EXPECT_EQ(AppName::GetName(), "Vireon");
    EXPECT_EQ(AppName::GetVersionText(), "2.81");
}

}  // namespace
