// The post office: its life, handlers and lock; the other parts are in
// PostOffice{Endpoint,Input,Bounds,Dispatch,Output,Close,Requests}.cpp.
#include "PostOffice.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <sys/eventfd.h>
#include <unistd.h>

#include "BusyState.h"

#include "PostOfficeInternal.h"

using namespace postoffice_detail;
using namespace postoffice_wire;

// ---------------------------------------------------------------------------

PostOffice& PostOffice::Instance() {
    // Built on the first call and destroyed at process exit, when a QCoreApplication living in
    // main is already gone; hence the explicit ClosePostOffice before that.
    static PostOffice office;
    return office;
}

// mContext is declared before mDeadlineTimer and so exists when the timer takes it as parent. The
// timer is deleted with it and needs no delete of its own.
PostOffice::PostOffice() : mContext(std::make_unique<QObject>()), mDeadlineTimer(new QTimer(mContext.get())) {
    mDeadlineTimer->setSingleShot(true);
    // A coarse timer may fire a twentieth of its time early.
    mDeadlineTimer->setTimerType(Qt::PreciseTimer);
    // The check counts as an activation, so notifiers retired while it runs are deleted only after
    // it has finished.
    QObject::connect(mDeadlineTimer, &QTimer::timeout, mContext.get(), [this] {
        EnterActivation();
        CheckDeadlines();
        LeaveActivation();
    });
    // One hook serves the whole process, because OnBusyIdle goes through all live offices; one per
    // office would schedule the drains repeatedly.
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        BusyState::AddOnIdle(&PostOffice::OnBusyIdle);
    }
    mTurnsFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    LiveOffices().push_back(this);
}

PostOffice::~PostOffice() {
    // Closing comes first, while the members it works with still exist. Leaving the live list then
    // keeps OnBusyIdle from reaching a destroyed office.
    ClosePostOffice();
    auto& live = LiveOffices();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    DeleteRetired();
    if (mTurnsFd >= 0) ::close(mTurnsFd);
}

void PostOffice::OnBusyIdle() {
    // Only schedules the drains, so no message is delivered inside the code that released busy.
    for (PostOffice* office : LiveOffices()) office->ScheduleDrain();
}

void PostOffice::LeaveActivation() {
    // Activations can nest. Going from depth 2 to 1 keeps the retired notifiers, since an outer
    // one may still be on the stack; only the step to 0 deletes them.
    if (--mActivationDepth == 0) DeleteRetired();
}

void PostOffice::DeleteRetired() {
    std::vector<QSocketNotifier*> retired;
    // Emptying the member first means that a nested call cannot delete the same notifier twice.
    retired.swap(mRetired);
    for (QSocketNotifier* n : retired) delete n;
}

// The previous handler is copied out before its entry changes. A new handler gets a shared object
// of its own, so whoever still holds the old pointer keeps a valid function.
PostOffice::MessageHdl PostOffice::ChangeMessageHdl(long number, MessageHdl handler, unsigned char flag) {
    MessageHdl previous;
    auto it = mHandlers.find(number);
    if (it != mHandlers.end() && it->second.handler) previous = *it->second.handler;
    if (handler)
        mHandlers[number] = HandlerEntry{std::make_shared<const MessageHdl>(std::move(handler)), flag};
    else if (it != mHandlers.end())
        mHandlers.erase(it);
    return previous;
}

unsigned char PostOffice::MessageFlag(long number) const {
    auto it = mHandlers.find(number);
    // 0 means either no handler or a handler installed with flag 0.
    return it == mHandlers.end() ? 0 : it->second.flag;
}

void PostOffice::ChangeReceiveFunction(ReceiveFunction function) {
    mReceive = function ? std::make_shared<const ReceiveFunction>(std::move(function)) : nullptr;
}

void PostOffice::SetInstrumentRule(InstrumentRule rule) {
    mDispatch.SetRule(std::move(rule));
}

bool PostOffice::LockApplication() {
    // A second call fails even for the current holder, because no owner is recorded.
    if (mLocked) return false;
    mLocked = true;
    return true;
}

void PostOffice::UnlockApplication() { mLocked = false; }
