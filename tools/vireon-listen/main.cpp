// vireon-listen: opens a post office, registers with the server and prints
// every message it receives as "NUMBER HEX...", one per line. Each accepted
// registration is reported on standard error ("vireon-listen: registered N");
// one that is refused or not answered in time ends the run.
// Exit status: 0 done (K messages, or the time ran out without --count),
// 1 a registration refused, 3 fewer than K messages in time or a
// registration not answered in time, 2 bad arguments or no server.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "Paths.h"
#include "PostOffice.h"
#include "PostOfficeWire.h"

namespace {

// Runs a command-line listener on top of PostOffice. The arguments become a ListenArgs, a post
// office is opened, and a receive callback is set before the server is connected and the
// registrations go out one after another. The callback prints the messages and, once --count is
// reached, sets done and asks the event loop to quit. main stays in the Qt event loop until that,
// the deadline, SIGINT or SIGTERM ends it. One time budget spans registrations and loop, and done
// together with --count picks the final exit status.
const char* const kUsage =
    "usage: vireon-listen [--as NAME] [--to NAME] [--register N[,N...]] [--count K] [--timeout MS]\n"
    "Prints every message this post office receives as \"NUMBER HEX...\", one per line;\n"
    "says \"vireon-listen: registered N\" on standard error when the server has accepted\n"
    "registration N (answered an empty block or status 0). A registration that is\n"
    "refused (another status) or not answered in time is reported there and ends the run.\n"
    "  --as NAME          this program's post office name (default VIREON-LISTEN-<pid>)\n"
    "  --to NAME          the server (default QMTSER)\n"
    "  --register N[,N]   registration messages sent first, e.g. 45,47 (measurements,\n"
    "                     device state) or 82 (scanning table)\n"
    "  --count K          exit after K messages\n"
    "  --timeout MS       exit after this long, counted from the start (registrations\n"
    "                     included); without it each registration waits up to 10 s\n"
    "  --help             this text\n"
    "Exit status: 0 done, 1 a registration refused, 3 fewer than K messages in time or\n"
    "a registration not answered in time, 2 bad arguments or no server.\n";

// Read end first, write end second; both stay -1 until main creates the pipe, which it does before
// installing the handler that writes to it.
int gSignalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions, so it leaves Qt alone and writes one
// byte, which wakes the notifier in the event loop. A byte lost because the pipe is full changes
// nothing, as the bytes already in it wake the loop.
void OnSignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

// The whole text must be one decimal number: from_chars stops at the first foreign character, so
// for 45x r.ptr falls short of last and the result is false. A leading plus or blank is refused
// too. value may already be overwritten when the range check fails.
bool ParseNumber(const String& text, long lo, long hi, long& value) {
    const char* last = text.data() + text.size();
    auto r = std::from_chars(text.data(), last, value);
    return !text.empty() && r.ec == std::errc() && r.ptr == last && value >= lo && value <= hi;
}

struct ListenArgs {
    String as, to = "QMTSER";
    std::vector<long> registrations;
    long count = 0;    // 0: no limit
    long timeout = 0;  // 0: no limit
    bool help = false;
};

bool Parse(const std::vector<String>& args, ListenArgs& out, String& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            // Arguments after the help option are not looked at, but a bad one before it has
            // already failed.
            out.help = true;
            return true;
        }
        String opt = args[i], value;
        size_t eq = opt.find('=');
        const String name = opt.substr(0, eq);
        // Checked before a value is fetched, so that a mistyped option is reported as unknown and
        // not as lacking a value.
        if (name != "--as" && name != "--to" && name != "--register" && name != "--count" && name != "--timeout") {
            error = "unknown option: " + opt;
            return false;
        }
        if (eq != String::npos) {
            value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
        } else if (i + 1 < args.size()) {
            // Takes the next argument whatever it looks like; raising i makes the loop skip it.
            value = args[++i];
        } else {
            error = "missing value for " + opt;
            return false;
        }
        long v = 0;
        if (opt == "--as" && !value.empty()) {
            out.as = value;
        } else if (opt == "--to" && !value.empty()) {
            out.to = value;
        } else if (opt == "--register") {
            size_t start = 0;
            for (;;) {
                // For 45,47 the first round finds the comma at 2, takes 45 and sets start to 3;
                // the second finds none, takes 47 and ends. An empty piece, as after a trailing
                // comma, fails in ParseNumber. Repeating the option adds to the list.
                size_t comma = value.find(',', start);
                String n = value.substr(start, comma == String::npos ? String::npos : comma - start);
                if (!ParseNumber(n, INT32_MIN, INT32_MAX, v)) {
                    error = "bad message number: " + n;
                    return false;
                }
                out.registrations.push_back(v);
                if (comma == String::npos) break;
                start = comma + 1;
            }
        } else if (opt == "--count" && ParseNumber(value, 1, INT32_MAX, v)) {
            out.count = v;
        } else if (opt == "--timeout" && ParseNumber(value, 1, INT32_MAX, v)) {
            out.timeout = v;
        } else {
            error = "bad argument: " + opt + " " + value;
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ListenArgs la;
    String error;
    if (!Parse(std::vector<String>(argv + 1, argv + argc), la, error)) {
        std::fprintf(stderr, "vireon-listen: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (la.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (la.as.empty()) la.as = "VIREON-LISTEN-" + std::to_string(::getpid());

    QCoreApplication app(argc, argv);
    PostOffice& po = PostOffice::Instance();
    if (!po.CreatePostOffice(la.as)) {
        String why = "see the log";
        postoffice_wire::CheckRuntimeDir(Paths::RuntimeDir(), why);
        std::fprintf(stderr, "vireon-listen: cannot open the post office %s (%s)\n", la.as.c_str(), why.c_str());
        return 2;
    }

    long received = 0;
    bool done = false;
    // Set before Connect, so it is in place if messages come in while registrations are still
    // running. It holds references to la, received and done, which are locals of main.
    po.ChangeReceiveFunction([&](TALVEXEvent& event) {
        const MyMemoryBlock& data = event.GetData();
        String line = std::to_string(event.GetNumber());
        if (data.Size()) line += " " + data.ToHex();
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Standard output is normally block-buffered when it goes to a pipe or file; the flush
        // hands the line on at once.
        std::fflush(stdout);
        if (la.count && ++received >= la.count) {
            done = true;
            QCoreApplication::quit();
        }
    });

    if (!po.Connect(la.to)) {
        std::fprintf(stderr, "vireon-listen: no post office named %s\n", la.to.c_str());
        po.ClosePostOffice();
        return 2;
    }
    // One deadline for the whole run: the registrations' waits count in it.
    using Clock = std::chrono::steady_clock;
    // Without --timeout this is just the current time, and remainingMs returns before looking at
    // it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(la.timeout);
    auto remainingMs = [&]() -> long {
        if (!la.timeout) return 10000;
        // Rounds up, so 0.4 ms left counts as 1, and 0 means that the deadline has really been
        // reached; a negative rest becomes 0.
        return std::max<long>(
            0, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    for (long n : la.registrations) {
        MyMemoryBlock answer;
        const long waitMs = remainingMs();
        // Once the time is used up the request is not sent at all and counts as a timeout.
        auto r = waitMs > 0 ? po.SendRequest(la.to, n, MyMemoryBlock(), answer, static_cast<int>(waitMs))
                            : PostOffice::RequestResult::Timeout;
        if (r == PostOffice::RequestResult::Timeout) {
            std::fprintf(stderr, "vireon-listen: no answer to registration %ld in time\n", n);
            po.ClosePostOffice();
            return 3;
        }
        if (r != PostOffice::RequestResult::Answered) {
            std::fprintf(stderr, "vireon-listen: %s is gone\n", la.to.c_str());
            po.ClosePostOffice();
            return 2;
        }
        // Registrations answer an empty block or the status 0; any other
        // first byte is the server's refusal.
        if (answer.Size() > 0 && answer.Data()[0] != 0) {
            std::fprintf(stderr, "vireon-listen: registration %ld refused (answer %s)\n", n, answer.ToHex().c_str());
            po.ClosePostOffice();
            return 1;
        }
        // The server has accepted: from here on its notices reach us.
        std::fprintf(stderr, "vireon-listen: registered %ld\n", n);
        std::fflush(stderr);
    }

    // The count may have been reached during the registrations. A quit() issued before exec() has
    // no effect, so done has to keep the loop from being entered.
    if (!done) {
        // The pipe must exist before the handlers do. It is non-blocking so that the write in
        // OnSignal cannot hang; if it cannot be created, the signals keep their previous action.
        if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
            QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
            struct sigaction sa {};
            sa.sa_handler = OnSignal;
            sigemptyset(&sa.sa_mask);
            ::sigaction(SIGTERM, &sa, nullptr);
            ::sigaction(SIGINT, &sa, nullptr);
        }
        if (la.timeout) {
            // The timer gets what the registrations left over: with --timeout 5000 and 1200 ms
            // used, about 3800. With 0 left it fires as soon as the loop runs.
            QTimer::singleShot(static_cast<int>(remainingMs()), &app, [] { QCoreApplication::quit(); });
        }
        QCoreApplication::exec();
    }
    po.ClosePostOffice();
    // A signal that ends the loop before K messages also gives 3; without --count, leaving the
    // loop gives 0.
    return la.count && !done ? 3 : 0;
}
