// The message reference in docs/ against the server's own registrations:
// every number the server binds a handler to has its row there, and the
// reference lists no number that nobody handles.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "Application.h"
#include "MyApp.h"
#include "ObjectIdQMT.h"
#include "PostOffice.h"
#include "PrivateFolders.h"
#include "TBSingleton.h"
#include "TestSupport.h"
#include "Tintwire.h"

namespace {

std::set<long> HandledNumbers() {
    std::set<long> numbers;
    PostOffice& postOffice = PostOffice::Instance();
    for (long n = -1; n <= 1000; ++n) {
        const unsigned char flag = postOffice.MessageFlag(n);
        // Taking the handler out is the only way to see it; it goes back at once.
        PostOffice::MessageHdl handler = postOffice.ChangeMessageHdl(n, {}, 0);
        if (!handler) continue;
        numbers.insert(n);
        postOffice.ChangeMessageHdl(n, std::move(handler), flag);
    }
    return numbers;
}

// The numbers in the first cell of the rows of every table whose first
// header cell is "msg": "8", "5, 6, 7" or "114 to 117".
std::set<long> DocumentedNumbers(const std::string& text) {
    std::set<long> numbers;
    std::istringstream in(text);
    std::string line;
    bool inTable = false, header = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '|') {
            inTable = false;
            continue;
        }
        std::string cell = line.substr(1, line.find('|', 1) - 1);
        if (!inTable) {
            inTable = true;
            header = cell.find("msg") != std::string::npos;
            continue;
        }
        if (!header || cell.find("---") != std::string::npos) continue;
        std::istringstream words(cell);
        std::string word;
        long previous = -1;
        bool range = false;
        while (words >> word) {
            if (word == "to") {
                range = true;
                continue;
            }
            if (!word.empty() && word.back() == ',') word.pop_back();
            if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) continue;
            const long n = std::stol(word);
            if (range)
                for (long m = previous + 1; m < n; ++m) numbers.insert(m);
            numbers.insert(n);
            previous = n;
            range = false;
        }
    }
    return numbers;
}

std::string Join(const std::set<long>& numbers) {
    std::string text;
    for (long n : numbers) text += std::to_string(n) + " ";
    return text;
}

}  // namespace

TEST(MessageReference, ListsEveryHandledNumberAndNoOther) {
    testsupport::XdgSandbox sandbox;
    Application::EnsureInstance();
    {
        MyApp app;
        // The framework's handlers, then the server's, as the server binds them at start-up.
        app.PrepareApp({"/opt/vireon/qmtser", "-S"}, "Vireon", "Vireon", 2.81, "QMTSER");
        Tintwire::CreateInstance(std::make_shared<ObjectIdQMT>());
        app.RegisterLinks();
        app.RegisterDeviceLinks();
        // Message 3 is bound while a browsing session is open: the first 102 opens one.
        MyMemoryBlock expand;
        expand << -1;
        TALVEXEvent event(102, expand, "CLIENT");
        PostOffice::Instance().CommunicationReceiveFunction(event);
        ASSERT_TRUE(event.IsAnswered());

        const std::set<long> handled = HandledNumbers();
        std::ifstream file(VIREON_MESSAGE_REFERENCE);
        ASSERT_TRUE(file) << VIREON_MESSAGE_REFERENCE;
        std::stringstream text;
        text << file.rdbuf();
        const std::set<long> documented = DocumentedNumbers(text.str());

        std::set<long> missing, extra;
        for (long n : handled)
            if (!documented.count(n)) missing.insert(n);
        for (long n : documented)
            if (!handled.count(n)) extra.insert(n);
        EXPECT_TRUE(missing.empty()) << "handled, with no row in the reference: " << Join(missing);
        EXPECT_TRUE(extra.empty()) << "in the reference, handled by nobody: " << Join(extra);
        EXPECT_GT(handled.size(), 100u);  // the registrations above did run

        TBSingleton::Unregister(Tintwire::SingletonName).reset();
        for (long n : handled) PostOffice::Instance().ChangeMessageHdl(n, {}, 0);
        PostOffice::Instance().ClosePostOffice();
    }
}
