#pragma once
// A temporary configuration and log folder, a recording listener and the
// process log's entries, shared by the port tests.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Config.h"
#include "LogFile.h"
#include "LogInterface.h"

// Keeps every listener call as one line; a byte block is the prefix
// followed by the raw bytes.
class RecordingListener : public LogInterface {
public:
    void LogText(const String& text) override { Log(text); }
    void Log(const std::string& text) override { lines.push_back(text); }
    void LogTextBytes(const String& prefix, const std::vector<unsigned char>& data) override { LogBytes(prefix, data); }
    void LogBytes(const std::string& prefix, const std::vector<unsigned char>& data) override {
        lines.push_back(prefix + std::string(data.begin(), data.end()));
    }
    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const auto& l : lines) n += l == line;
        return n;
    }
    std::vector<std::string> lines;
};

class TempSetup {
public:
    TempSetup() {
        char pattern[] = "/tmp/vireon-serial-XXXXXX";
        dir = ::mkdtemp(pattern);
        AppConfig::Create(dir + "/qmtser.ini");
        UserConfig::Create(dir + "/QMTSER.ini");
        LogFile::Instance().SetPath(dir + "/QMTSER.log");
    }
    ~TempSetup() {
        LogFile::Instance().SetPath("/dev/null");
        AppConfig::Destroy();
        UserConfig::Destroy();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    struct Entry {
        std::string section, text;
    };
    // The process log's entries; a text may hold CR and LF of its own, so an
    // entry ends only where the next time stamp begins.
    std::vector<Entry> LogEntries() const {
        const std::string all = ReadFile(dir + "/QMTSER.log");
        auto stampAt = [&](size_t p) {
            static const char shape[] = "dddd-dd-dd dd:dd:dd.ddd [";
            if (p + sizeof shape - 1 > all.size()) return false;
            for (size_t i = 0; i + 1 < sizeof shape; ++i) {
                const char c = all[p + i];
                if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
            }
            return true;
        };
        std::vector<Entry> entries;
        size_t start = 0;
        while (start < all.size() && stampAt(start)) {
            size_t next = start + 1;
            while (next < all.size() && !(all[next - 1] == '\n' && stampAt(next))) ++next;
            const std::string line = all.substr(start, next - start - 1);  // without its '\n'
            const size_t open = line.find('[', 24), close = line.find("] ", open);
            entries.push_back({line.substr(open + 1, close - open - 1), line.substr(close + 2)});
            start = next;
        }
        return entries;
    }
    std::vector<std::string> LogTexts(const std::string& section) const {
        std::vector<std::string> texts;
        for (auto& e : LogEntries())
            if (e.section == section) texts.push_back(e.text);
        return texts;
    }

    std::string dir;
};
