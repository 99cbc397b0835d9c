/*
 * Takes the program's folders from Paths::ProgramDir and its name from argument 0 or, while no
 * non-empty name is recorded, from the running executable.
 */
#include "AppDir.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>
#include <unistd.h>

#include "Paths.h"

namespace {

std::mutex gMutex;
std::string gProgramName;

std::string FileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void AppDir::CreateAppDir(const std::string& argument0) {
    std::lock_guard<std::mutex> lock(gMutex);
    gProgramName = FileName(argument0);
}

std::string AppDir::BinDirEntry() { return Paths::ProgramDir(); }
std::string AppDir::LngDirEntry() { return Paths::Join(Paths::ProgramDir(), "language"); }
std::string AppDir::HlpDirEntry() { return Paths::Join(Paths::ProgramDir(), "help"); }

std::string AppDir::ProgramName() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The inner block releases the mutex before the executable's link is read.
        if (!gProgramName.empty()) return gProgramName;
    }
    std::string name = ProgramFile();
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::string AppDir::ProgramFile() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "qmtser";
    // readlink writes no terminating zero, so the length comes from its result.
    return FileName(std::string(buf, static_cast<size_t>(n)));
}
