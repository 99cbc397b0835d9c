// Linked into every test program: no test writes into the build tree's
// program folder. Before main runs, VIREON_PROGRAM_DIR points to a fresh
// folder of this test process that links the built program folder's data
// (language files, configuration files), so the application ini that the
// ports write back, and every server started from here, stay in it. A test
// that sets VIREON_PROGRAM_DIR itself keeps its own.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class PrivateProgramFolder {
public:
    PrivateProgramFolder() {
        if (std::getenv("VIREON_PROGRAM_DIR")) return;
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "vireon-program-XXXXXX").string();
        if (ec || !::mkdtemp(pattern.data())) return;
        mPath = pattern;
        if (const char* bin = std::getenv("VIREON_BIN")) {
            for (const fs::directory_entry& entry : fs::directory_iterator(bin, ec)) {
                const fs::path name = entry.path().filename();
                // The data only: not the programs, not an ini a run left behind.
                if (name.extension() == ".ini") continue;
                if (entry.is_regular_file(ec) && ::access(entry.path().c_str(), X_OK) == 0) continue;
                fs::create_symlink(fs::absolute(entry.path(), ec), fs::path(mPath) / name, ec);
            }
        }
        ::setenv("VIREON_PROGRAM_DIR", mPath.c_str(), 1);
        mOwner = ::getpid();
    }
    ~PrivateProgramFolder() {
        // A forked child that ends through exit() must not take it along.
        if (mPath.empty() || ::getpid() != mOwner) return;
        std::error_code ec;
        fs::remove_all(mPath, ec);
    }

private:
    std::string mPath;
    pid_t mOwner = 0;
};

const PrivateProgramFolder gProgramFolder;

}  // namespace
