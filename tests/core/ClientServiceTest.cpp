// The client service of the application object without an instrument:
// the registry lists, the answers that need no device, and the small rules.
#include <gtest/gtest.h>

#include "Application.h"
#include "ClientProtocol.h"
#include "MyApp.h"
#include "PostOffice.h"

namespace {

MyMemoryBlock Answer(MyApp& app, long (MyApp::*handler)(TALVEXEvent&), long number, const String& from,
                     MyMemoryBlock request = {}) {
    TALVEXEvent event(number, std::move(request), from);
    (app.*handler)(event);
    EXPECT_TRUE(event.IsAnswered()) << number;
    return event.GetAnswer();
}

class ClientService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Application::EnsureInstance(); }
    MyApp app;
};

}  // namespace

TEST_F(ClientService, RegistrationMovesANameToTheEndWithoutDuplicates) {
    for (const char* name : {"A", "B", "A"}) Answer(app, &MyApp::NotifyMessungHdl, 45, name);
    EXPECT_EQ(app.MeasurementClients, (std::list<String>{"B", "A"}));
    EXPECT_EQ(Answer(app, &MyApp::UnnotifyMessungHdl, 46, "B").ToHex(), "00");
    EXPECT_EQ(app.MeasurementClients, (std::list<String>{"A"}));
}

TEST_F(ClientService, DisconnectRemovesTheApplicationFromEveryList) {
    Answer(app, &MyApp::NotifyMessungHdl, 45, "A");
    Answer(app, &MyApp::NotifyScanTableHdl, 82, "A");
    Answer(app, &MyApp::NotifyScanTableHdl, 82, "B");
    TALVEXEvent registerState(47, {}, "A");
    app.NotifyDeviceStateHdl(registerState);
    EXPECT_EQ(registerState.GetAnswer().Size(), 0u);  // 47 answers an empty block

    EXPECT_EQ(Answer(app, &MyApp::ApplicationDisconnectedHdl, 1, "A").ToHex(), "00");
    EXPECT_TRUE(app.MeasurementClients.empty());
    EXPECT_TRUE(app.DeviceStateClients.empty());
    EXPECT_EQ(app.ScanTableClients, (std::list<String>{"B"}));
    // An application in no list is answered all the same.
    EXPECT_EQ(Answer(app, &MyApp::ApplicationDisconnectedHdl, 1, "Z").ToHex(), "00");
}

TEST_F(ClientService, AnswersWithoutAnInstrument) {
    MyMemoryBlock open;
    open << static_cast<unsigned char>(0);
    struct Case {
        long (MyApp::*handler)(TALVEXEvent&);
        long number;
        MyMemoryBlock request;
        const char* answer;
    } cases[] = {
        {&MyApp::DeviceReadyHdl, 48, open, "03"},          // byte 0 never opens the dialog
        {&MyApp::GetFilterListHdl, 130, {}, "01"},
        {&MyApp::MeasurementModeHdl, 101, {}, "01"},
        {&MyApp::GetTuneviaStatusHdl, 128, {}, "00 00 00"},
        {&MyApp::GetCapabilitiesHdl, 13, {}, "01"},
        {&MyApp::CalibrateHdl, 29, {}, "01"},
    };
    for (auto& c : cases) EXPECT_EQ(Answer(app, c.handler, c.number, "A", c.request).ToHex(), c.answer) << c.number;
    EXPECT_EQ(app.GetDeviceState(), 2);
}

TEST(ClientProtocol, FirmwareVersionNumber) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {{"V2.15", 215}, {"1.15", 115}, {"3.20", 320}, {"abc", 0}, {"", 0}, {"V0", 0}};
    for (auto& c : cases) EXPECT_EQ(FirmwareVersionNumber(c.text), c.number) << c.text;
}

// A notice walk serves the event loop after each notice, so the list changes
// under it: every client there at the start and still there gets the notice
// once; one that left does not; one that came meanwhile waits for the next.
TEST(ClientProtocol, NoticeWalkSurvivesRegistryChanges) {
    std::list<String> clients = {"A", "B", "C", "D", "E"};
    auto reRegister = [&](const String& name) {
        clients.remove(name);
        clients.push_back(name);
    };
    std::vector<String> notified;
    ForEachRegistered(clients, [&](const String& name) {
        notified.push_back(name);
        if (name == "A") {
            clients.remove("A");  // goes away when notified
            reRegister("C");      // registers again
            clients.push_back("F");
        }
        if (name == "B") clients.remove("D");
    });
    EXPECT_EQ(notified, (std::vector<String>{"A", "B", "C", "E"}));
    EXPECT_EQ(clients, (std::list<String>{"B", "E", "C", "F"}));
}

TEST(ClientProtocol, NoticeIntervals) {
    EXPECT_TRUE(IntervalDue(0, 1000, 1000));
    EXPECT_FALSE(IntervalDue(0, 1000, 999));
    EXPECT_FALSE(IntervalDue(5000, 1000, 5000));       // not twice in one millisecond
    EXPECT_TRUE(IntervalDue(0xFFFFFF00u, 1000, 10));   // the tick count wrapped
    EXPECT_TRUE(IntervalDue(0, 30000, 0xFFFFFFFFu));
}
