// vireon-send: sends one request to a post office and prints the answer.
// Exit status: 0 answered, 3 no answer in time, 2 bad arguments or no server.
#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

#include "Paths.h"
#include "PostOffice.h"
#include "PostOfficeWire.h"
#include "SendArgs.h"

// Sends a single request and prints what comes back. The arguments are parsed before Qt or the
// post office is touched, then SendRequest waits up to the time-out for the answer. The post
// office is closed right after that, before the result is examined, so the exits below need no
// cleanup of their own. Results other than Answered become a message on standard error and an exit
// status, while an answer is printed as hex or, with --decode, as one line per type.
int main(int argc, char** argv) {
    std::vector<String> args(argv + 1, argv + argc);
    SendArgs sa;
    String error;
    if (!ParseSendArgs(args, sa, error)) {
        std::fprintf(stderr, "vireon-send: %s\n%s", error.c_str(), kSendUsage);
        return 2;
    }
    if (sa.help) {
        std::fputs(kSendUsage, stdout);
        return 0;
    }
    if (sa.as.empty()) sa.as = "VIREON-SEND-" + std::to_string(::getpid());

    QCoreApplication app(argc, argv);
    PostOffice& po = PostOffice::Instance();
    if (!po.CreatePostOffice(sa.as)) {
        // Printed as it is unless CheckRuntimeDir puts a more precise reason in its place.
        String why = "see the log";
        postoffice_wire::CheckRuntimeDir(Paths::RuntimeDir(), why);
        std::fprintf(stderr, "vireon-send: cannot open the post office %s (%s)\n", sa.as.c_str(), why.c_str());
        return 2;
    }
    MyMemoryBlock answer;
    PostOffice::RequestResult r = po.SendRequest(sa.to, sa.number, sa.block, answer, sa.timeoutMs);
    po.ClosePostOffice();

    // Only Answered leaves the switch; the other cases return, so the code below can count on an
    // answer.
    switch (r) {
    case PostOffice::RequestResult::Answered:
        break;
    case PostOffice::RequestResult::Timeout:
        std::fprintf(stderr, "vireon-send: no answer from %s to message %ld within %d ms\n", sa.to.c_str(),
                     sa.number, sa.timeoutMs);
        return 3;
    case PostOffice::RequestResult::NoServer:
        std::fprintf(stderr, "vireon-send: no post office named %s\n", sa.to.c_str());
        return 2;
    case PostOffice::RequestResult::Disconnected:
        std::fprintf(stderr, "vireon-send: %s closed the connection without answering\n", sa.to.c_str());
        return 2;
    case PostOffice::RequestResult::Refused:
        std::fprintf(stderr, "vireon-send: the request block is too large\n");
        return 2;
    }

    if (sa.decode.empty()) {
        std::printf("%s\n", answer.ToHex().c_str());
        return 0;
    }
    std::vector<String> lines;
    // The lines decoded before the answer ran out are printed even when complete is false.
    bool complete = DecodeAnswer(sa.decode, answer, lines);
    for (const String& line : lines) std::printf("%s\n", line.c_str());
    // A short answer is only reported: the request was answered, so the exit status stays 0.
    if (!complete)
        std::fprintf(stderr, "vireon-send: the answer (%s) is shorter than the decode types\n",
                     answer.ToHex().c_str());
    return 0;
}
