#include "Config.h"

#include "Paths.h"

std::string AppConfig::DefaultPath() { return Paths::Join(Paths::ProgramDir(), "qmtser.ini"); }
std::string UserConfig::DefaultPath() { return Paths::Join(Paths::ConfigDir(), "QMTSER.ini"); }
std::string TALVEXConfig::DefaultPath() { return Paths::Join(Paths::ConfigDir(), "TALVEX.INI"); }

void UserConfig::CreateUserConfig(const std::string& name, const std::string&) {
    Create(Paths::Join(Paths::ConfigDir(), name));
}
