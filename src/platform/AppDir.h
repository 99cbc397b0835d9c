#pragma once
// The program file and the program's folders.
//
// The folders come from the real executable (or VIREON_PROGRAM_DIR, see
// Paths::ProgramDir), never from argument 0: argument 0 only gives the name
// under which the process calls itself (upper-cased by the framework), which
// names the post office and the user ini.
#include <string>

#include "AppFonts.h"
#include "AppName.h"

class AppDir {
public:
    // argument0: the program path as the command line gave it.
    static void CreateAppDir(const std::string& argument0);

    static std::string BinDirEntry();   // the program folder
    static std::string LngDirEntry();   // program folder + "/language"
    static std::string HlpDirEntry();   // program folder + "/help"

    // File name of argument 0 ("QMTSER"); before CreateAppDir the real
    // program file's name in upper case.
    static std::string ProgramName();
    // File name of the real executable ("qmtser").
    static std::string ProgramFile();
};
