/*
 * Creates a uniquely named folder under the system's temporary directory and offers helpers that
 * write and read whole files in it, byte for byte.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so it needs a writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vireon-test-XXXXXX").string();
        if (char* p = ::mkdtemp(tmpl.data())) mPath = p;
    }
    ~TempDir() {
        std::error_code ec;
        // With the error code, a failed removal does not throw out of the destructor.
        std::filesystem::remove_all(mPath, ec);
    }
    // A copy would remove the same folder twice.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

    std::string Write(const std::string& name, const std::string& content) const {
        // The temporary stream closes at the end of this statement, so the content is written
        // before the path is returned.
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }
    std::string Read(const std::string& name) const { return ReadFile(File(name)); }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string mPath;
};
