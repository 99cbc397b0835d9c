#pragma once
// The post office: numbered messages with data blocks between the processes
// of one user (the server, colour applications, the command-line tools).
//
// Every process has one post office, named after it (the server's is
// "QMTSER"). Its endpoint is a Unix domain socket in Paths::RuntimeDir(); the
// wire format is described in docs/post-office-protocol.md. Everything runs on
// the GUI thread inside the Qt event loop: a QCoreApplication (or
// QApplication) must exist before CreatePostOffice.
//
// Server side
//   CreatePostOffice("QMTSER"); ChangeMessageHdl(n, handler, 1) for each
//   message; optionally ChangeReceiveFunction(filter), which then sees every
//   incoming message first and normally ends in CommunicationReceiveFunction.
//   A handler answers with Answer(event, block) at most once, at once or
//   later (keep a copy of the event), or never.
//
// Dispatch rule (DispatchQueue)
//   An incoming message that needs the instrument waits and is delivered
//   while the server is not busy (BusyState::IsBusy()), one per turn of the
//   event loop's drain (the drain never runs inside the code that released
//   busy); connections with such work take turns, one message each. Every
//   delivery runs inside a BusyState::Scope, so a request that arrives while
//   a handler waits for an instrument (processing the Qt queue) waits until
//   that handler returns, unless the handler lifts busy with
//   BusyState::Release while it only waits for the user.
//   Messages that need no instrument exchange pass the waiting ones, also
//   while busy: 5, 6 and 7 always, and every message for which the rule set
//   with SetInstrumentRule says so, unless an earlier message of the same
//   connection still waits or is being handled (each connection's answers
//   keep their order in every state). Order is kept per connection, not per
//   name: a second connection under a name is served on its own. What waits
//   for the instrument is bounded per connection and in all (DispatchQueue);
//   a request past a bound is answered with the single status byte 1 (a
//   notice is dropped), and each episode is logged once, with a count. A
//   connection that closes takes its waiting messages with it (logged); its
//   message 1 comes after what of it is still in a handler, and not at all
//   when a connection of its name is there again by then. A connection
//   whose peer shut only its writing side is read no more but served to the
//   end, and closed once nothing of it waits or is in a handler and its
//   output is sent. An exception escaping the receive function or a handler
//   is logged (section "Communication") and, when the request is still
//   unanswered, answered with the single status byte 1.
//
// Connections
//   Connections take turns at reading: one turn takes a batch of frames at
//   most (kReadBatch) and reads and takes about kReadBatchBytes at most (a
//   larger frame is read over several turns and taken in one); whole frames
//   past it wait in the connection's buffer for its next turn, which comes
//   after the other connections' turns. A client that floods requests,
//   small or large, so holds another's back by a few turns, and never fills
//   the queue.
//   An accepted connection that has not said hello within the hello time is
//   closed, never earlier (logged). Incomplete input is bounded: a
//   connection never holds more than one maximal frame, all of them together
//   at most kMaxPendingInput (past it, the one that holds the most is
//   closed), and a frame that stays incomplete without progress for the
//   stall time closes its connection (logged).
//
// Client side
//   CreatePostOffice("MYAPP"), then PostRequest (asynchronous) or SendRequest
//   (waits with a time-out) to the server's name; notices that the server
//   sends to "MYAPP" arrive through the handlers like requests do. When a
//   client's connection closes, the post office it was connected to receives
//   message 1 from that client's name (through the receive function, like any
//   message).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "DispatchQueue.h"
#include "MyMemoryBlock.h"
#include "String.h"
#include "TALVEXEvent.h"

class QObject;
class QSocketNotifier;
class QTimer;

class PostOffice {
public:
    // A message handler; its result is informational.
    using MessageHdl = std::function<long(TALVEXEvent&)>;
    // Gets every incoming message before its handler.
    using ReceiveFunction = std::function<void(TALVEXEvent&)>;
    // Completion predicate of Send, called once the notice has been handed to
    // the transport or dropped.
    using SendDone = std::function<bool()>;

    enum class RequestResult {
        Answered,      // the answer block is there
        Timeout,       // no answer in time (the request stays unanswered)
        NoServer,      // no post office of that name, or no own post office
        Disconnected,  // the connection closed before the answer came
        Refused,       // the block is too large to send
    };
    // Asynchronous answer: result is Answered (answer holds the block) or
    // Disconnected (answer is empty).
    using AnswerHdl = std::function<void(RequestResult result, MyMemoryBlock& answer)>;

    // Request and notice blocks larger than this are refused.
    static constexpr size_t kMaxBlockSize = size_t{16} << 20;
    // Output waiting for a peer that does not read; past it frames are dropped.
    static constexpr size_t kMaxQueuedOutput = size_t{1} << 20;
    // Client connections served at once; one more is closed as it arrives.
    static constexpr size_t kMaxClients = 256;
    // Input of frames not yet complete, over all connections (a connection
    // never holds more than one maximal frame: its buffer does not grow past
    // the frame in progress). When the total is passed, the connection that
    // holds the most is closed. Four maximal frames fit, each short of its
    // last byte.
    static constexpr size_t kMaxPendingInput = 4 * (13 + kMaxBlockSize);
    // An incomplete frame whose input does not grow for this long closes its
    // connection.
    static constexpr int kStallTimeoutMs = 30000;
    // Frames one turn of a connection takes from its input before the other
    // connections get theirs: a client that floods cheap requests holds
    // another client's request back by a batch, not by all it has written.
    static constexpr size_t kReadBatch = 64;
    // Bytes one turn reads and takes at most (a frame larger than this is
    // taken in a turn of its own): a client that floods large frames holds
    // another back no longer than one that floods small ones. Far above a
    // batch of small frames, so their turns are not cut short.
    static constexpr size_t kReadBatchBytes = size_t{64} << 10;
    // Bytes of fresh memory one turn's reads may take at most: every fresh
    // page costs a fault, far dearer than the bytes themselves, so many
    // connections starting large frames at once make many short passes of
    // the event loop, not a few long ones.
    static constexpr size_t kReadBatchFresh = size_t{16} << 10;
    // Messages delivered at once even while busy.
    static bool IsAlwaysDispatched(long number) { return DispatchQueue::IsAlwaysDispatched(number); }
    // Messages of one connection that may wait for the instrument at a time.
    static constexpr size_t kMaxWaitingPerConnection = DispatchQueue::kMaxWaitingPerConnection;
    // An accepted connection is closed when its hello has not come by then
    // (never earlier).
    static constexpr int kHelloTimeoutMs = 5000;
    // Tells whether a message needs an instrument exchange (true) or may be
    // answered while the server is busy (false).
    using InstrumentRule = std::function<bool(const TALVEXEvent&)>;

    // The process's post office.
    static PostOffice& Instance();

    // Further post offices are for tests only (several in one process).
    PostOffice();
    ~PostOffice();
    PostOffice(const PostOffice&) = delete;
    PostOffice& operator=(const PostOffice&) = delete;

    // Registers this process under name: checks the runtime folder (must be
    // ours and closed to group and others), then listens on its endpoint.
    // Fails (false, logged) when the folder is refused, the name is not a
    // plain file name, or a live post office already has that name.
    bool CreatePostOffice(const String& name);
    // Closes every connection and removes the endpoint. Every request that
    // was received and waits (not yet in a handler), and every one that its
    // connection's socket holds already, is answered with the single status
    // byte 1 first, and what the peers' sockets take within a short time is
    // written out; the log counts the answers written and names each
    // connection that did not take all of its own. Notices that wait are
    // dropped. Called by
    // the destructor; call it yourself before the QCoreApplication goes away,
    // and as soon as nothing is to be delivered any more (the server when
    // its event loop has ended).
    void ClosePostOffice();
    bool IsCreated() const { return mListenFd >= 0; }
    const String& GetName() const { return mName; }

    // Installs the handler of a message number (an empty function removes
    // it) and returns the previous one. The flag byte is kept with the
    // handler (MessageFlag); dispatch does not depend on it. A handler may
    // replace its own entry while it runs.
    MessageHdl ChangeMessageHdl(long number, MessageHdl handler, unsigned char flag);
    unsigned char MessageFlag(long number) const;

    // Installs the function that gets every incoming message first; without
    // one, messages go straight to CommunicationReceiveFunction.
    void ChangeReceiveFunction(ReceiveFunction function);
    // Installs the rule that tells which messages wait while busy; without
    // one, every message but 5, 6 and 7 does.
    void SetInstrumentRule(InstrumentRule rule);
    // Runs the handler registered for the event's number (inside a
    // BusyState::Scope) and returns its result; without a handler the message
    // is logged and left unanswered, and the result is 0.
    long CommunicationReceiveFunction(TALVEXEvent& event);
    long NumberOfCommand(const TALVEXEvent& event) const { return event.GetNumber(); }

    // Sends the answer to the request behind the event. False when it was
    // answered before (the second answer is dropped), when the event is a
    // notice, or when the requester has gone.
    bool Answer(const TALVEXEvent& event, const MyMemoryBlock& block);

    // Posts a notice to the post office of that name over its live
    // connection. Never blocks: false when no such peer is connected, the
    // number is not a decimal number, or the peer's output bound is exceeded
    // (the notice is dropped). done, when given, is called before returning.
    bool Send(const String& applicationName, const String& number, const MyMemoryBlock& block,
              const SendDone& done = {});

    // The application lock: true when it was free and is now held; false
    // while anyone holds it. Not counted: one Unlock frees it.
    bool LockApplication();
    void UnlockApplication();
    bool IsApplicationLocked() const { return mLocked; }

    // Opens the connection to a post office (done by PostRequest as needed).
    bool Connect(const String& name);
    bool IsConnected(const String& name) const;
    // Sends a request; onAnswer runs from the event loop when the answer
    // comes, or when the connection closes (also by ClosePostOffice): cancel
    // the request before what onAnswer refers to goes away. Returns the
    // request id, 0 when the request could not be sent (no such post office,
    // block too large).
    uint32_t PostRequest(const String& to, long number, const MyMemoryBlock& block, AnswerHdl onAnswer);
    // Forgets a pending request: a later answer is ignored.
    void CancelRequest(uint32_t id);
    // Sends a request and waits up to timeoutMs for its answer. The wait
    // serves this connection only (notices arriving on it are delivered);
    // other Qt events wait.
    RequestResult SendRequest(const String& to, long number, const MyMemoryBlock& block,
                              MyMemoryBlock& answer, int timeoutMs);

    // Messages not yet delivered.
    size_t QueuedMessages() const { return mDispatch.Size(); }
    // For tests: a shorter time for the hello of an accepted connection.
    void SetHelloTimeout(int ms) { mHelloTimeoutMs = ms; }
    // For tests: a shorter time for an incomplete frame to make progress.
    void SetStallTimeout(int ms) { mStallTimeoutMs = ms; }
    // True when some live post office of this process holds waiting messages.
    static bool AnyMessagesWaiting();
    // Appends the descriptors on which the live post offices of this process
    // wait for input (listening sockets that accept, open connections, and
    // one that is readable while a connection's next turn at reading is
    // posted to the event loop), so that a long wait elsewhere can wake when
    // a message comes in.
    static void AddInputDescriptors(std::vector<int>& fds);
    // Client connections open now, and bytes of incomplete frames held.
    size_t ClientConnections() const { return mClients; }
    size_t PendingInput() const { return mPendingInput; }

private:
    using Connection = postoffice_detail::Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    struct HandlerEntry {
        std::shared_ptr<const MessageHdl> handler;
        unsigned char flag = 0;
    };
    struct Pending {
        uint32_t id = 0;
        Connection* connection = nullptr;
        AnswerHdl onAnswer;
        bool answered = false;
        MyMemoryBlock answer;
    };

    void OnAcceptable();
    // Stops or resumes watching the listening socket (out of descriptors).
    void PauseAccepting(bool pause);
    // One turn of a connection: the frames held back from its last turn,
    // then what its socket has, a batch of frames (kReadBatch) at most.
    void OnReadable(const ConnectionPtr& c);
    // Posts the next turn of a connection that holds whole frames back.
    void ResumeReading(const ConnectionPtr& c);
    // What a turn at reading has taken: frames and their bytes.
    struct ReadTurn {
        size_t frames = 0;
        size_t bytes = 0;
    };
    // Reads the socket, readLimit bytes at most, and takes its whole frames
    // apart until the turn reaches limit; returns why the input is
    // malformed or over its bound, or null.
    const char* ReadSocket(const ConnectionPtr& c, ReadTurn& turn, const ReadTurn& limit, size_t readLimit,
                           bool& peerClosed);
    // Takes whole frames apart until the turn reaches limit (the first frame
    // always); returns why the input is malformed, or null.
    const char* ParseFrames(const ConnectionPtr& c, ReadTurn& turn, const ReadTurn& limit);
    // The post office closes: takes apart what the sockets hold, answers
    // every request received and not yet in a handler with status 1, drops
    // the notices, writes out what it can within a bounded time and logs
    // what was written.
    void AnswerWaiting();
    ConnectionPtr AddConnection(int fd, bool accepted, std::shared_ptr<const String> peer);
    ConnectionPtr ConnectTo(const String& name);
    ConnectionPtr FindConnection(const String& name) const;
    ConnectionPtr FindConnection(uint64_t id) const;
    // The total of incomplete input is past its bound: closes the connections
    // that hold the most until it is not. False when the reading connection
    // is the one to go (the caller closes it).
    bool ShedPendingInput(const ConnectionPtr& reading);
    // The peer shut its writing side (a read of 0 bytes).
    void EndOfInput(const ConnectionPtr& c);
    // Closes a connection whose peer shut its writing side once nothing of
    // it waits or is in a handler and its output is sent.
    void CloseIfDone(const ConnectionPtr& c);
    // Closes the connections whose hello or stalled frame is overdue, and
    // arms the timer for the next such moment.
    void CheckDeadlines();
    void ArmDeadline(std::chrono::steady_clock::time_point when);
    void CloseConnection(const ConnectionPtr& c, const char* why, bool raiseDisconnect);
    void SendHello(const ConnectionPtr& c);
    bool SendFrame(const ConnectionPtr& c, uint8_t type, uint32_t id, bool withId, int32_t number,
                   bool withNumber, const MyMemoryBlock& block);
    bool SendRaw(const ConnectionPtr& c, const uint8_t* head, size_t headSize, const uint8_t* payload,
                 size_t payloadSize, bool force);
    bool FlushOutput(const ConnectionPtr& c);
    void Pump();
    // Hands the answers that came to their requesters, in the order they came.
    void HandOutAnswers();
    void ScheduleDrain();
    // Runs a message taken from the queue, unless it is no longer wanted
    // (Wanted); then closes its connection if it was half-closed and is done.
    void Deliver(DispatchQueue::Taken& taken);
    bool Wanted(const DispatchQueue::Taken& taken);
    // The receive function or the handler, with exceptions caught.
    void Handle(TALVEXEvent& event);
    // Queues an incoming message that came by that connection; a refused
    // request is answered from Pump.
    void Enqueue(TALVEXEvent&& event, uint64_t source);
    void AnswerRefused();
    void EnterActivation() { ++mActivationDepth; }
    void LeaveActivation();
    void DeleteRetired();
    static void OnBusyIdle();

    std::unique_ptr<QObject> mContext;  // receiver of notifier and deferred calls
    QTimer* mDeadlineTimer;             // hello and stall times, idle input buffers (a child of mContext)
    std::chrono::steady_clock::time_point mDeadlineDue;
    String mName;
    String mEndpoint;
    int mListenFd = -1;
    uint64_t mEndpointInode = 0;
    QSocketNotifier* mListenNotifier = nullptr;
    std::vector<ConnectionPtr> mConnections;
    std::unordered_map<long, HandlerEntry> mHandlers;
    std::shared_ptr<const ReceiveFunction> mReceive;
    DispatchQueue mDispatch;               // messages not yet delivered
    std::vector<TALVEXEvent> mRefused;     // to be answered with status 1
    std::vector<Pending> mPending;         // own requests awaiting answers
    std::deque<uint32_t> mAnswered;        // ids of answered entries of mPending, as they came
    std::vector<QSocketNotifier*> mRetired;
    uint32_t mNextRequestId = 1;
    uint64_t mNextConnectionId = 1;
    int mHelloTimeoutMs = kHelloTimeoutMs;
    int mStallTimeoutMs = kStallTimeoutMs;
    size_t mHalfClosed = 0;                // connections whose peer shut its writing side
    int mActivationDepth = 0;              // notifier activations on the stack
    bool mDrainPosted = false;
    int mTurnsFd = -1;                     // an eventfd, readable while turns are posted
    size_t mTurnsPosted = 0;               // connections whose next turn is posted (ResumeReading)
    bool mInDrain = false;                 // Pump runs from the drain
    bool mLocked = false;
    size_t mClients = 0;                   // accepted connections open
    size_t mPendingInput = 0;              // bytes of incomplete frames held
    bool mAcceptPaused = false;            // out of descriptors: not accepting
    bool mAcceptFailLogged = false;        // logged until an accept succeeds
    bool mClientsFullLogged = false;       // the connection cap was logged
};
