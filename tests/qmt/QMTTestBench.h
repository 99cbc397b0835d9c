#pragma once
// In-process bench for the QMT protocol: ports that hand every frame to a
// simulated instrument at once and time out at once, so the protocol's
// rules can be checked to the byte without a terminal and without waiting.
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CommunicationPort.h"
#include "Config.h"
#include "MessageBox.h"
#include "QMTSimulator.h"
#include "QMTxx.h"

namespace qmttest {

// What happened on the bench, in order.
struct Bench {
    std::map<int, qmtsim::QMTSimulator*> instruments;  // by port index
    std::vector<std::pair<int, int>> opened;           // (port, baud) of every port created
    std::vector<std::string> events;                   // "open 0 9600", "beep", "pause 1000", "write ..."
    std::vector<std::string> written;                  // every frame, preamble included
    std::vector<int> readTimeouts;                     // the time-out of every character read
    int refuseOpensAfter = -1;                         // more opens than this throw
    bool hungUp = false;                               // the line is gone: writes fail, reads time out

    std::vector<std::string> Frames() const { return written; }
    void Clear() {
        events.clear();
        written.clear();
        readTimeouts.clear();
        opened.clear();
    }
};

// The boxes the code under test showed, and the answers to give (OK when
// none is scripted).
struct Boxes {
    static std::vector<MessageBox::Request> shown;
    static std::deque<int> answers;
    static void Reset();
};

class SimPort : public CommunicationPort {
public:
    SimPort(Bench& bench, qmtsim::QMTSimulator* instrument, int port, int baud)
        : mBench(bench), mInstrument(instrument), mPort(port), mBaud(baud) {}

    bool ReadString(String& text, int timeoutMs, char terminator, int) override {
        char ch;
        for (;;) {
            if (ReadChar(ch, timeoutMs, 0)) return true;
            text += ch;
            if (ch == terminator) return false;
        }
    }
    bool ReadChar(char& ch, int timeoutMs, int) override {
        mBench.readTimeouts.push_back(timeoutMs);
        if (mInput.empty() || mBench.hungUp) {
            ch = 0;
            return true;
        }
        ch = mInput.front();
        mInput.pop_front();
        return false;
    }
    bool WriteString(const char* data, int length) override {
        std::string frame(data, length);
        mBench.written.push_back(frame);
        mBench.events.push_back("write " + frame);
        if (mBench.hungUp || mClosed) return false;
        mInstrument->SetLineBaud(mBaud);
        std::string reply = mInstrument->Receive(frame);
        if (mInstrument->TakeHangUpRequest()) mBench.hungUp = true;
        mInput.insert(mInput.end(), reply.begin(), reply.end());
        return true;
    }
    // Bytes that arrive unasked, waiting for the next read or write.
    void Inject(const std::string& bytes) { mInput.insert(mInput.end(), bytes.begin(), bytes.end()); }
    int GetBaudRate() override { return mBaud; }
    String GetPortName() override { return "COM" + std::to_string(mPort + 1); }
    int GetPortNumber() override { return mPort; }
    void ClearInput() override { mInput.clear(); }
    String TakeWaitingInput() override {
        String waiting(mInput.begin(), mInput.end());
        mInput.clear();
        return waiting;
    }
    void Close() override { mClosed = true; }

private:
    Bench& mBench;
    qmtsim::QMTSimulator* mInstrument;
    int mPort, mBaud;
    bool mClosed = false;
    std::deque<char> mInput;
};

// A protocol object whose ports, beeps and pauses go to the bench.
template <typename Base> class OnBench : public Base {
public:
    explicit OnBench(Bench& bench) : mBench(bench) {}

    using Base::mCurrentTimeout;
    using Base::mDeviceName;
    using Base::mDeviceType;
    using Base::mFirmwareVersion;
    using Base::mLastError;
    using Base::mScanTable;
    using Base::MinimalTimeout;
    using Base::PosBuffer;
    using Base::ReceiveBuffer;

    // Connects to the instrument at (port, baud) as a search would.
    void Attach(int port, int baud) { this->SetPort(CreatePort(port, baud)); }
    SimPort* Port() { return dynamic_cast<SimPort*>(this->GetPort().get()); }
    void SetIdentity(int type, const std::string& name, int firmware) {
        mDeviceType = type;
        std::fill(std::begin(mDeviceName), std::end(mDeviceName), '\0');
        name.copy(mDeviceName, 18);
        mFirmwareVersion = static_cast<uint16_t>(firmware);
    }

protected:
    std::shared_ptr<CommunicationPort> CreatePort(int port, int baud) override {
        mBench.opened.emplace_back(port, baud);
        mBench.events.push_back("open " + std::to_string(port) + " " + std::to_string(baud));
        auto it = mBench.instruments.find(port);
        if (it == mBench.instruments.end() ||
            (mBench.refuseOpensAfter >= 0 && static_cast<int>(mBench.opened.size()) > mBench.refuseOpensAfter))
            throw std::runtime_error("Could not open port");
        return std::make_shared<SimPort>(mBench, it->second, port, baud);
    }
    void Beep() override { mBench.events.push_back("beep"); }
    void Pause(int ms) override { mBench.events.push_back("pause " + std::to_string(ms)); }

private:
    Bench& mBench;
};

// An instrument found by the search on COM1 at its own rate and initialised;
// the bench is cleared afterwards, so it holds only what follows.
template <typename Device = OnBench<QMTxx>> struct Connected {
    Bench bench;
    qmtsim::QMTSimulator instrument;
    Device dev {bench};

    explicit Connected(const qmtsim::Profile& profile, bool init = true) : instrument(profile) {
        bench.instruments[0] = &instrument;
        ConnectionParameters params(0, static_cast<unsigned>(profile.baud));
        dev.SearchPort(params);
        if (init) dev.Init();
        bench.Clear();
        Boxes::Reset();
    }
    std::vector<std::string> Writes() const { return bench.written; }
};

// The frame as it goes on the line: n preamble bytes, the text, CR LF.
inline std::string Frame(size_t preamble, const std::string& text) {
    return std::string(preamble, '\xFF') + text + "\r\n";
}

inline std::string Hex(const char* data, size_t count) {
    return qmtsim::Hex(std::vector<uint8_t>(data, data + count));
}

// Only the events of one kind ("write ", "open ", ...), prefix removed.
inline std::vector<std::string> Events(const Bench& bench, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& e : bench.events)
        if (e.compare(0, kind.size(), kind) == 0) out.push_back(e.substr(kind.size()));
    return out;
}

// A private application ini, so the device reads MinimalTimeout from it.
void UseTestConfig();


}  // namespace qmttest
