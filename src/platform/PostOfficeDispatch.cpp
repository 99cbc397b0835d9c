// Dispatch: queueing what came in, delivering it to the receive function
// and the handlers by the busy rule.
#include "PostOffice.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <exception>

#include "BusyState.h"
#include "UserAction.h"

#include "PostOfficeInternal.h"

using namespace postoffice_detail;
using namespace postoffice_wire;

void PostOffice::HandOutAnswers() {
    while (!mAnswered.empty()) {
        const uint32_t id = mAnswered.front();
        mAnswered.pop_front();
        auto it = std::find_if(mPending.begin(), mPending.end(), [id](const Pending& pd) { return pd.id == id; });
        if (it == mPending.end() || !it->answered) continue;  // cancelled meanwhile
        AnswerHdl done = std::move(it->onAnswer);
        MyMemoryBlock answer = std::move(it->answer);
        *it = std::move(mPending.back());
        mPending.pop_back();
        if (done) done(RequestResult::Answered, answer);
    }
}

void PostOffice::Pump() {
    // Answers first, in the order they came: they wake requesters and touch
    // nothing else.
    HandOutAnswers();
    AnswerRefused();
    DispatchQueue::Taken ev;
    while (!mDispatch.Empty()) {
        // Messages that need no instrument exchange go first, in every state:
        // they never wait behind another client's exchange.
        if (mDispatch.TakeNext(false, ev)) {
            Deliver(ev);
            continue;
        }
        // A person's action that waits goes first: no client's exchange
        // starts until it has run.
        if (!mDispatch.HasTurns() || BusyState::IsBusy() || UserAction::Due()) break;
        // A message that needs the instrument starts only from the event
        // loop's drain, one at a time: what every client sent meanwhile is
        // read (and served, if it needs no exchange) before the next one.
        if (!mInDrain) {
            ScheduleDrain();
            break;
        }
        if (mDispatch.TakeNext(true, ev)) Deliver(ev);
        ScheduleDrain();
        break;
    }
}

void PostOffice::Enqueue(TALVEXEvent&& event, uint64_t source) {
    // The request is answered from Pump: the input of its connection is
    // being parsed now.
    if (!mDispatch.Add(event, source) && event.mReply) mRefused.push_back(std::move(event));
}

void PostOffice::AnswerRefused() {
    std::vector<TALVEXEvent> refused;
    refused.swap(mRefused);
    for (TALVEXEvent& ev : refused) Answer(ev, MyMemoryBlock(std::vector<uint8_t>{1}));
}

bool PostOffice::AnyMessagesWaiting() {
    for (const PostOffice* office : LiveOffices())
        if (!office->mDispatch.Empty()) return true;
    return false;
}

void PostOffice::AddInputDescriptors(std::vector<int>& fds) {
    for (const PostOffice* office : LiveOffices()) {
        if (office->mListenFd >= 0 && office->mListenNotifier && office->mListenNotifier->isEnabled())
            fds.push_back(office->mListenFd);
        if (office->mTurnsPosted > 0 && office->mTurnsFd >= 0) fds.push_back(office->mTurnsFd);
        for (const ConnectionPtr& c : office->mConnections)
            if (!c->closed && c->fd >= 0 && c->readNotifier && c->readNotifier->isEnabled()) fds.push_back(c->fd);
    }
}

void PostOffice::ScheduleDrain() {
    if (mDrainPosted || mDispatch.Empty()) return;
    mDrainPosted = true;
    // Deferred to the event loop: never deliver inside the code that just
    // released busy.
    QMetaObject::invokeMethod(
        mContext.get(),
        [this] {
            mDrainPosted = false;
            EnterActivation();
            const bool outer = mInDrain;
            mInDrain = true;
            Pump();
            mInDrain = outer;
            LeaveActivation();
        },
        Qt::QueuedConnection);
}

bool PostOffice::Wanted(const DispatchQueue::Taken& taken) {
    // Message 1 says that the application has gone: not so when it has come
    // back under its name meanwhile.
    if (taken.raised && FindConnection(taken.event.GetApplicationName())) return false;
    if (mHalfClosed == 0) return true;
    // A peer that shut its writing side may have closed whole since: then
    // nobody would get the answers.
    ConnectionPtr c = FindConnection(taken.source);
    if (!c || !c->eof) return true;
    if (PeerHungUp(c->fd)) {
        CloseConnection(c, nullptr, true);
        return false;
    }
    return true;
}

void PostOffice::Deliver(DispatchQueue::Taken& taken) {
    if (!Wanted(taken)) {
        mDispatch.Finished(taken);
        return;
    }
    {
        BusyState::Scope busy;
        // Its connection gets nothing else until the handler returns.
        struct Handling {
            DispatchQueue& queue;
            const DispatchQueue::Taken& taken;
            ~Handling() { queue.Finished(taken); }
        } handling{mDispatch, taken};
        Handle(taken.event);
    }
    // A connection whose peer shut its writing side closes once it is done.
    if (mHalfClosed > 0)
        if (ConnectionPtr c = FindConnection(taken.source)) CloseIfDone(c);
}

void PostOffice::Handle(TALVEXEvent& event) {
    try {
        std::shared_ptr<const ReceiveFunction> receive = mReceive;
        if (receive)
            (*receive)(event);
        else
            CommunicationReceiveFunction(event);
    } catch (const std::exception& e) {
        LogFile::Instance().WriteLog("Exception in handler of message " + std::to_string(event.mNumber) + " from " +
                                         event.GetApplicationName() + ": " + e.what(),
                                     "Communication");
        if (!event.IsAnswered()) Answer(event, MyMemoryBlock(std::vector<uint8_t>{1}));
    } catch (...) {
        LogFile::Instance().WriteLog("Exception in handler of message " + std::to_string(event.mNumber) + " from " +
                                         event.GetApplicationName(),
                                     "Communication");
        if (!event.IsAnswered()) Answer(event, MyMemoryBlock(std::vector<uint8_t>{1}));
    }
}

long PostOffice::CommunicationReceiveFunction(TALVEXEvent& event) {
    auto it = mHandlers.find(event.mNumber);
    if (it == mHandlers.end() || !it->second.handler) {
        LogFile::Instance().WriteLog("No handler for message " + std::to_string(event.mNumber) + " from " +
                                         event.GetApplicationName(),
                                     "Communication");
        return 0;
    }
    // Held by a copy: the handler may replace its own entry while it runs.
    std::shared_ptr<const MessageHdl> handler = it->second.handler;
    BusyState::Scope busy;
    return (*handler)(event);
}
