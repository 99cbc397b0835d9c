/*
 * Gives a fuzz process one temporary folder, made on the first request, and keeps its settings,
 * log and input files there. Setup does its work once and then just returns the folder. WriteInput
 * goes through Setup, so a target that writes a file needs no call of its own first.
 */
#include "FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Config.h"
#include "LogFile.h"
#include "MessageBox.h"

namespace fuzz {

const std::string& Setup() {
    static const std::string dir = [] {
        std::string pattern = "/tmp/vireon-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        ::setenv("VIREON_UNATTENDED", "1", 1);
        AppConfig::Create(pattern + "/qmtser.ini");
        UserConfig::Create(pattern + "/QMTSER.ini");
        LogFile::Instance().SetPath(pattern + "/QMTSER.log");
        MessageBox::SetResponder([](const MessageBox::Request&) { return static_cast<int>(MessageBox::Ok); });
        // The folder goes with the process.
        static const std::string removeAtExit = pattern;
        // The handler captures nothing, since atexit takes a plain function pointer; it reaches
        // the path through the static above.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return pattern;
    }();
    return dir;
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = Setup() + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    return path;
}

}  // namespace fuzz
