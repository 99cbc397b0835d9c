/*
 * Places the three ini files in the program and config folders and adds to the application ini's
 * write a log line for its first failure.
 */
#include "Config.h"

#include <atomic>

#include "LogFile.h"
#include "Paths.h"

std::string AppConfig::DefaultPath() { return Paths::Join(Paths::ProgramDir(), "qmtser.ini"); }
std::string UserConfig::DefaultPath() { return Paths::Join(Paths::ConfigDir(), "QMTSER.ini"); }
std::string TALVEXConfig::DefaultPath() { return Paths::Join(Paths::ConfigDir(), "TALVEX.INI"); }

void UserConfig::CreateUserConfig(const std::string& name, const std::string&) {
    Create(Paths::Join(Paths::ConfigDir(), name));
}

// Hides the base method, which is not virtual: a call through a ConfigBase reference skips the
// logging.
bool AppConfig::WriteKey(const std::string& section, const std::string& key, const std::string& value) {
    if (ConfigBase::WriteKey(section, key, value)) return true;
    // Each port open writes its keys back; one line says it for all of them.
    static std::atomic<bool> logged{false};
    // exchange returns the old value, so when several threads fail together just one of them logs.
    if (!logged.exchange(true))
        LogFile::Instance().WriteLog(
            "The application ini " + Path() + " cannot be written; its settings are read as they stand", "Config");
    return false;
}
