/*
 * Prepares the process for the QMT tests and answers message boxes in place of a user. The
 * environment sets configuration, log and texts before the first test and removes their shared
 * temporary directory after the last. Boxes::Reset installs a responder that records each request
 * and hands out the scripted answers in order.
 */
#include "QMTTestBench.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "Language.h"
#include "LogFile.h"
#include "MessageBox.h"

namespace qmttest {

namespace {

std::string& TestDir() {
    static std::string dir;
    if (dir.empty()) {
        // mkdtemp replaces the X's in place, so it needs a string it may write to.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vireon-qmt-XXXXXX").string();
        if (char* p = ::mkdtemp(tmpl.data())) dir = p;
    }
    return dir;
}

// Every test of the QMT area runs with its own ini files and log, the
// shipped English texts, and no box that would wait for a person.
class QMTEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        UseTestConfig();
        LogFile::Instance().SetPath(TestDir() + "/QMTSER.log");
        const std::string dir = QMT_LANGUAGE_DIR;
        Text::LoadText(dir + "/QMTLib", 1);
        Boxes::Reset();
    }
    void TearDown() override {
        MessageBox::SetResponder(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(TestDir(), ec);
    }
};

// Registered during static initialisation, before main runs the tests; the framework owns and
// deletes the object.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new QMTEnvironment);

}  // namespace

void UseTestConfig() {
    AppConfig::Create(TestDir() + "/qmtser.ini");
    UserConfig::Create(TestDir() + "/QMTSER.ini");
}

std::vector<MessageBox::Request> Boxes::shown;
std::deque<int> Boxes::answers;

void Boxes::Reset() {
    shown.clear();
    answers.clear();
    MessageBox::SetResponder([](const MessageBox::Request& r) {
        shown.push_back(r);
        if (answers.empty()) return static_cast<int>(MessageBox::Ok);
        int answer = answers.front();
        answers.pop_front();
        return answer;
    });
}

}  // namespace qmttest
