// The device settings dialog while clients keep the server busy over the
// wire: two clients in request/answer loops of message 15 and one that keeps
// two in flight, on an instrument that answers in 10 ms. A click served
// inside a client's exchange waits for its end and then runs before any
// client's next instrument request: no request of theirs starts between the
// click and its action. The family dialog that Setup opens still takes its
// OK, a vendor chosen behind a Disconnect is the one selected, a second
// click on a waiting Search queues no second search, and every answer the
// clients get is whole and in order.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "ExchangeScope.h"
#include "InstrumentInterface.h"
#include "Language.h"
#include "PostOffice.h"
#include "QMTEinstellung.h"
#include "ServerTestKit.h"
#include "UserAction.h"
#include "WireClient.h"

namespace {

using namespace servertest;
using Clock = std::chrono::steady_clock;

// Far beyond any exchange on a loaded machine: past it an answer is lost,
// or a click never ran.
constexpr int kLimitMs = 60000;

struct Clients {
    std::vector<uint8_t> expected;  // the spectrum's answer
    std::atomic<bool> stop {false};
    std::atomic<int> answers {0};
    std::atomic<int> running {0};
    std::mutex mutex;
    std::vector<std::string> faults;
    std::vector<std::thread> threads;

    void Fault(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (faults.size() < 20) faults.push_back(text);
    }
    // Whole and in order: the spectrum, or status 1 while no instrument is
    // connected (between a disconnect and the search).
    bool Check(const std::string& name, uint32_t due, const WireClient::Reply& reply) {
        if (reply.id != due) {
            Fault(name + ": answer " + std::to_string(reply.id) + " where " + std::to_string(due) + " was due");
            return false;
        }
        if (reply.block != expected && reply.block != std::vector<uint8_t>{1})
            Fault(name + ": answer " + std::to_string(due) + " is neither the spectrum nor status 1");
        ++answers;
        return true;
    }
    // in flight: requests the client keeps waiting at a time.
    void Start(const testsupport::XdgSandbox& sandbox, const std::string& name, int inFlight) {
        ++running;
        threads.emplace_back([this, &sandbox, name, inFlight] {
            struct Done {
                std::atomic<int>& running;
                ~Done() { --running; }
            } done{running};
            WireClient client(sandbox, name);
            uint32_t next = 1, due = 1;
            for (int i = 0; i < inFlight; ++i) client.Request(next++, 15, Ints({9, 0}));
            while (!stop) {
                if (!Check(name, due++, client.NextAnswer(kLimitMs))) return;
                client.Request(next++, 15, Ints({9, 0}));
            }
            while (due < next)
                if (!Check(name, due++, client.NextAnswer(kLimitMs))) return;
        });
    }
    // The server answers from this thread: it is served until they end.
    void Join() {
        stop = true;
        PumpUntil([this] { return running == 0; }, kLimitMs);
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
};

class ClickPriority : public ::testing::Test {
protected:
    struct Ran {
        std::string action;
        int delivered;  // client instrument requests delivered when it began
        Clock::time_point at;
    };
    // A click the test makes when its control is there, inside a client's
    // exchange when inside is set.
    struct Click {
        std::function<QWidget*()> target;
        std::function<void(QWidget*)> make;
        bool inside = true;
        int delivered = -1;
        Clock::time_point at {};
        bool waited = false;
    };

    void SetUp() override {
        // Not unattended: Setup opens the Talvex settings dialog for real.
        ::unsetenv("VIREON_UNATTENDED");
        ASSERT_TRUE(server.ConnectSimulator(qmtsim::Spectrophotometer()));
        const Answer alone = server.Request(15, {"i:9", "i:0"});
        ASSERT_TRUE(alone.answered);
        clients.expected.assign(alone.block.Data(), alone.block.Data() + alone.block.Size());
        ASSERT_EQ(clients.expected.size(), 1u + 36u * 4u + 1u);
        ASSERT_EQ(clients.expected[0], 0);
        server.Sim().Control("delay 10");

        ASSERT_TRUE(server.OpenPostOffice());
        PostOffice::Instance().ChangeReceiveFunction([this](TALVEXEvent& e) {
            // Cheap ones (status 1 while disconnected) may pass a waiting click.
            if (server.App().NeedsInstrument(e)) ++delivered;
            MyApp::ReceiveFunction(e);
        });
        UserAction::SetObserver([this](const std::string& action) { ran.push_back({action, delivered, Clock::now()}); });
        dialog = std::make_unique<QMTEinstellung>(nullptr, &server.App().GetConnectionController(), &Absent);
        dialog->show();

        QObject::connect(&clicker, &QTimer::timeout, [this] { ClickWhenDue(); });
        clicker.start(1);
        clients.Start(sandbox, "LOOPA", 1);
        clients.Start(sandbox, "LOOPB", 1);
        clients.Start(sandbox, "PIPELINE", 2);
    }
    void TearDown() override {
        clicker.stop();
        clients.Join();
        UserAction::SetObserver({});
        dialog.reset();
        server.ClosePostOffice();
    }

    void ClickWhenDue() {
        if (planned.empty()) return;
        Click& click = planned.front();
        QWidget* target = click.target();
        if (!target || (click.inside && !ExchangeScope::Running())) return;
        click.delivered = delivered;
        click.at = Clock::now();
        const size_t before = UserAction::Waiting();
        click.make(target);
        click.waited = UserAction::Waiting() > before;
        made.push_back(std::move(click));
        planned.pop_front();
    }

    QWidget* Control(const char* name) { return dialog->findChild<QWidget*>(name); }
    static void Press(QWidget* w) { static_cast<QAbstractButton*>(w)->click(); }
    void Plan(const char* control, bool inside = true) {
        planned.push_back({[this, control] { return Control(control); }, &Press, inside});
    }
    void Choose(const char* list, const std::string& text, bool inside) {
        planned.push_back({[this, list] { return Control(list); },
                           [text](QWidget* w) {
                               auto* box = static_cast<QComboBox*>(w);
                               const int index = box->findText(QString::fromStdString(text));
                               box->setCurrentIndex(index);
                               emit box->activated(index);
                           },
                           inside});
    }

    // Makes the planned clicks; each of the actions named must then begin
    // with no client instrument request delivered since its click.
    void Expect(const std::vector<std::string>& actions) {
        const size_t from = ran.size();
        ASSERT_TRUE(PumpUntil([&] { return planned.empty() && ran.size() >= from + actions.size(); }, kLimitMs))
            << "still planned " << planned.size() << ", ran " << ran.size() - from << " of " << actions.size();
        ASSERT_EQ(ran.size(), from + actions.size());
        for (size_t i = 0; i < actions.size(); ++i) {
            const Ran& r = ran[from + i];
            EXPECT_EQ(r.action, actions[i]);
            // The click whose action this is: the latest made before it began.
            const Click* click = nullptr;
            for (const Click& c : made)
                if (c.at <= r.at) click = &c;
            ASSERT_NE(click, nullptr);
            if (click->inside) {
                EXPECT_TRUE(click->waited) << r.action << " ran inside the exchange";
            }
            EXPECT_EQ(r.delivered, click->delivered) << r.action << " waited behind clients' requests";
            std::printf("%-17s began %4lld ms after its click\n", r.action.c_str(),
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(r.at - click->at).count()));
        }
    }

    bool Connected() { return IsInstrumentConnected(server.App().GetInstrument()); }

    testsupport::XdgSandbox sandbox;
    Server server;
    std::unique_ptr<QMTEinstellung> dialog;
    Clients clients;
    int delivered = 0;
    std::vector<Ran> ran;
    std::deque<Click> planned;
    std::vector<Click> made;
    QTimer clicker;
};

TEST_F(ClickPriority, EveryClickRunsBeforeTheClientsNextRequest) {
    const std::string vendor = dialog->GetModel().GetVendors().at(dialog->GetModel().GetVendorIndex());
    const std::string device = dialog->GetModel().GetDevices().at(dialog->GetModel().GetDeviceIndex());
    std::string other;
    for (const std::string& v : dialog->GetModel().GetVendors())
        if (v != vendor) other = v;
    ASSERT_FALSE(other.empty());

    Plan("calibrateButton");
    Expect({"Calibration"});
    int calibrated = 0;
    for (const MessageBox::Request& box : server.Boxes()) calibrated += box.text == TextSegment("Brenlow")[15];
    EXPECT_EQ(calibrated, 1);

    // The Talvex settings dialog runs its loop inside Setup's action; its OK,
    // clicked during a client's exchange there, still runs.
    Plan("setupButton");
    planned.push_back({[] {
                           QWidget* modal = QApplication::activeModalWidget();
                           return modal ? modal->findChild<QWidget*>("okButton") : nullptr;
                       },
                       &Press, true});
    Expect({"Setup", "Talvex settings"});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // A vendor chosen behind a waiting Disconnect is the one selected.
    planned.push_back({[this] { return Control("disconnectButton"); },
                       [this, other](QWidget* w) {
                           Press(w);
                           auto* vendors = dialog->findChild<QComboBox*>("vendorList");
                           const int index = vendors->findText(QString::fromStdString(other));
                           vendors->setCurrentIndex(index);
                           emit vendors->activated(index);
                       },
                       true});
    Expect({"Disconnect", "Vendor selection"});
    EXPECT_EQ(dialog->GetModel().GetVendors().at(dialog->GetModel().GetVendorIndex()), other);
    EXPECT_FALSE(Connected());

    // Back to the instrument: nothing talks to it now, so these run at once.
    Choose("vendorList", vendor, false);
    Choose("deviceList", device, false);
    Plan("searchButton", false);
    Expect({"Vendor selection", "Device selection", "Search"});
    ASSERT_TRUE(Connected());

    // A search clicked twice while it waits searches once.
    planned.push_back({[this] { return Control("searchButton"); },
                       [](QWidget* w) {
                           Press(w);
                           Press(w);
                       },
                       true});
    Expect({"Search"});
    EXPECT_TRUE(Connected());
    PumpUntil([] { return false; }, 300);  // a second search would begin meanwhile
    int searches = 0;
    for (const Ran& r : ran) searches += r.action == "Search";
    EXPECT_EQ(searches, 2);

    Plan("closeButton");
    Expect({"Close"});
    EXPECT_FALSE(dialog->isVisible());

    clicker.stop();
    clients.Join();
    for (const std::string& fault : clients.faults) ADD_FAILURE() << fault;
    std::printf("%d answers\n", clients.answers.load());
    EXPECT_GT(clients.answers.load(), 10);
}

}  // namespace
