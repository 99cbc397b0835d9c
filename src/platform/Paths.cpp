/*
 * Works out the folders for program data, settings, state and runtime files from the environment,
 * with fallbacks when a variable is missing. An unset variable and an empty one count the same.
 * The functions that return a folder only build its path, and MakeDirs is the one that creates
 * anything on disk.
 */
#include "Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Home() {
    std::string h = Env("HOME");
    if (!h.empty()) return h;
    // Without HOME, the home folder comes from the user database.
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
    return "/tmp";
}

std::string XdgDir(const char* var, const char* fallback) {
    std::string base = Env(var);
    // A relative value is ignored like a missing one, so the result does not depend on the working
    // directory.
    if (base.empty() || base[0] != '/') base = Home() + "/" + fallback;
    return Paths::Join(base, "vireon");
}

}  // namespace

namespace Paths {

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string ProgramDir() {
    std::string over = Env("VIREON_PROGRAM_DIR");
    if (!over.empty()) return over;
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string exe(buf, static_cast<size_t>(n));
    std::string dir = exe.substr(0, exe.rfind('/'));
    // Installed: <prefix>/bin/qmtser finds its data in <prefix>/share/vireon.
    std::string installed = dir + "/../share/vireon";
    struct stat st {};
    // A "language" folder beside the executable wins, as in a build tree. Otherwise
    // /usr/bin/qmtser leads to /usr/bin/../share/vireon, which realpath shortens to
    // /usr/share/vireon.
    if (::stat((dir + "/language").c_str(), &st) != 0 && ::stat(installed.c_str(), &st) == 0) {
        char real[PATH_MAX];
        if (::realpath(installed.c_str(), real)) return real;
    }
    return dir;
}

std::string ConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::string StateDir() { return XdgDir("XDG_STATE_HOME", ".local/state"); }

std::string RuntimeDir() {
    std::string base = Env("XDG_RUNTIME_DIR");
    if (!base.empty() && base[0] == '/') return Join(base, "vireon");
    std::string tmp = Env("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    // The user id in the name keeps users apart who share one temporary folder.
    return Join(tmp, "vireon-" + std::to_string(::getuid()));
}

bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    // The search starts at 1 to skip a leading slash, which would give an empty first part. "/a/b"
    // creates "/a", then "/a/b".
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        std::string part = pos == std::string::npos ? path : path.substr(0, pos);
        // A part that exists already is no failure and keeps its mode.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    return true;
}

}  // namespace Paths
