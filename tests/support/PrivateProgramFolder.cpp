// Linked into every test program: no test writes into the build tree's
// program folder or into the user's own folders. Before main runs, the
// process gets a fresh folder of its own holding
//  - program/: VIREON_PROGRAM_DIR, linking the built program folder's data
//    (language files, configuration files), so the application ini that the
//    ports write back, and every server started from here, stay in it (a run
//    that sets VIREON_PROGRAM_DIR itself keeps its own);
//  - config/, state/, data/, cache/ and run/ (mode 0700): the XDG folders, so
//    the process log, the user ini, the post office's endpoints and whatever
//    the libraries keep stay private.
// Every program a test starts inherits them. A process started from a test
// program that already has them (a death test's child) keeps them.
#include "PrivateFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kRootVariable = "VIREON_TEST_ROOT";

class PrivateFolders {
public:
    PrivateFolders() {
        if (const char* inherited = std::getenv(kRootVariable)) {
            mRoot = inherited;
        } else {
            std::error_code ec;
            std::string pattern = (fs::temp_directory_path(ec) / "vireon-test-XXXXXX").string();
            if (ec || !::mkdtemp(pattern.data())) std::abort();
            mRoot = pattern;
            mOwner = ::getpid();
            ::setenv(kRootVariable, mRoot.c_str(), 1);
            MakePrivate("XDG_CONFIG_HOME", "config");
            MakePrivate("XDG_STATE_HOME", "state");
            MakePrivate("XDG_DATA_HOME", "data");
            MakePrivate("XDG_CACHE_HOME", "cache");
            MakePrivate("XDG_RUNTIME_DIR", "run");
            if (!std::getenv("VIREON_PROGRAM_DIR")) MakeProgramFolder(mRoot + "/program");
        }
        if (const char* dir = std::getenv("VIREON_PROGRAM_DIR")) mProgramDir = dir;
    }
    ~PrivateFolders() {
        // Only the process that made the folder removes it: not a forked child
        // that ends through exit(), not a death test's new process.
        if (mOwner != ::getpid()) return;
        std::error_code ec;
        fs::remove_all(mRoot, ec);
    }

    const std::string& ProgramDir() const { return mProgramDir; }

private:
    void MakePrivate(const char* variable, const char* name) {
        const std::string path = mRoot + "/" + name;
        if (::mkdir(path.c_str(), 0700) != 0) std::abort();
        ::setenv(variable, path.c_str(), 1);
    }
    static void MakeProgramFolder(const std::string& path) {
        if (::mkdir(path.c_str(), 0700) != 0) std::abort();
        std::error_code ec;
        if (const char* bin = std::getenv("VIREON_BIN")) {
            for (const fs::directory_entry& entry : fs::directory_iterator(bin, ec)) {
                const fs::path name = entry.path().filename();
                // The data only: not the programs, not an ini a run left behind.
                if (name.extension() == ".ini") continue;
                if (entry.is_regular_file(ec) && ::access(entry.path().c_str(), X_OK) == 0) continue;
                fs::create_symlink(fs::absolute(entry.path(), ec), fs::path(path) / name, ec);
            }
        }
        ::setenv("VIREON_PROGRAM_DIR", path.c_str(), 1);
    }

    std::string mRoot;
    std::string mProgramDir;
    pid_t mOwner = 0;
};

const PrivateFolders gFolders;

}  // namespace

namespace testsupport {

const std::string& PrivateProgramDir() { return gFolders.ProgramDir(); }

}  // namespace testsupport
