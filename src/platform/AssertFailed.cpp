#include "AssertFailed.h"

#include <string>
#include <unistd.h>

#include "LogFile.h"
#include "MessageBox.h"

namespace {

std::string OrEmpty(const char* s) { return s ? s : ""; }

void Report(std::string report) {
    // One entry per line of the report.
    for (size_t begin = 0; begin <= report.size();) {
        size_t end = report.find('\n', begin);
        if (end == std::string::npos) end = report.size();
        LogFile::Instance().WriteLog(std::string_view(report).substr(begin, end - begin), "");
        begin = end + 1;
    }
    LogFile::Instance().WriteStackTrace();
    // On disk before the box: the process may end here.
    LogFile::Instance().Flush();
    report += "\n\nQuit application?";
    if (MessageBox::ShowError(report, MessageBox::YesNo, nullptr) == MessageBox::Yes) {
        // No clean-up: the program's state is not to be trusted any more.
        LogFile::Instance().Flush();
        ::_exit(-1);
    }
}

}  // namespace

void AssertFailed(const char* condition, const char* file, long line) {
    Report("*****ASSERT*****\nCondition:\n" + OrEmpty(condition) + "\n failed\nfile: " + OrEmpty(file) +
           "\nline: " + std::to_string(line));
}

void ReportFatalError(const char* message, const char* file, int line) {
    Report("*****ERROR*****\n" + OrEmpty(message) + "\nfile: " + OrEmpty(file) + "\nline: " + std::to_string(line));
}
