#pragma once
// One incoming post office message as the receive function and the handlers
// see it: number, request block, sender's application name and a descriptive
// text for the log.
//
// An event is a small value. Copies share one answer state, so a handler that
// answers later (after a modal dialog, say) keeps a copy and passes it to
// PostOffice::Answer when it is ready; whichever copy answers first wins and
// every later answer is refused. Events built with the public constructor (in
// tests, or synthesised by the caller) have no connection behind them: their
// answer is kept in the event and can be read with GetAnswer().
#include <cstdint>
#include <memory>

#include "MyMemoryBlock.h"
#include "String.h"

namespace postoffice_detail {
struct Connection;
// Shared by every copy of one event: where the answer goes and whether it was
// given.
struct ReplyState {
    std::weak_ptr<Connection> connection;
    uint32_t requestId = 0;
    bool local = true;                     // no connection behind the event
    bool answered = false;
    MyMemoryBlock localAnswer;             // kept for events without a connection
};
}  // namespace postoffice_detail

class TALVEXEvent {
public:
    TALVEXEvent() = default;
    // A local event: its answer is kept in the event (GetAnswer).
    TALVEXEvent(long number, MyMemoryBlock data, String applicationName, String source = {})
        : mNumber(number),
          mData(std::move(data)),
          mName(std::make_shared<const String>(std::move(applicationName))),
          mSource(std::move(source)),
          mReply(std::make_shared<postoffice_detail::ReplyState>()) {}

    long GetNumber() const { return mNumber; }
    // The request block. Handlers read from a copy of it.
    const MyMemoryBlock& GetData() const { return mData; }
    // The sender's post office name: notices to the sender go to this name.
    const String& GetApplicationName() const {
        static const String empty;
        return mName ? *mName : empty;
    }
    // A line for the log: who sent which message and how big its block is.
    String GetSource() const {
        if (!mSource.empty()) return mSource;
        return GetApplicationName() + ": message " + std::to_string(mNumber) + ", " +
               std::to_string(mData.Size()) + " bytes";
    }

    // True once an answer was given (through any copy of the event).
    bool IsAnswered() const { return mReply && mReply->answered; }
    // The answer of a local event (empty until answered).
    const MyMemoryBlock& GetAnswer() const {
        static const MyMemoryBlock empty;
        return mReply ? mReply->localAnswer : empty;
    }

private:
    friend class PostOffice;

    long mNumber = 0;
    MyMemoryBlock mData;
    std::shared_ptr<const String> mName;
    String mSource;
    std::shared_ptr<postoffice_detail::ReplyState> mReply;
};
