#pragma once
// One connected instrument of the QMT family: the command set plus the
// connection state that the server polls, the switch of the instrument's
// wake-up behaviour around long reads, and the white-base check before
// stored records are read.
#include "QMTProtokoll.h"

class QMTxx : public QMTProtokoll {
public:
    QMTxx();
    void Init() override;
    ~QMTxx() override;

    // 0: the instrument answered the last poll; 2: not connected or lost.
    int GetConnectionState() const { return mConnectionState; }
    // Identifies the instrument; it counts as lost after three failed polls
    // in a row and as present again at the first good one.
    void Poll();
    void SetDisconnected();
    bool SwitchWakeMode(bool on);
    // Asks until the instrument reports the white base 1 or the user cancels.
    bool CheckWhiteBase();

    // Consecutive polls that did not agree with the state.
    int GetFailureCount() const { return mFailureCount; }

private:
    int mFailureCount = 0;
    int mConnectionState = 2;
};
