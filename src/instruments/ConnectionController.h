#pragma once
// The interactive connection search over ports and baud rates, disconnect,
// storing the user's choice, and the highest-speed switch.
#include "InstrumentManager.h"
#include "SearchProgress.h"

class ConnectionController {
public:
    explicit ConnectionController(InstrumentManager* manager);

    InstrumentManager* GetInstrumentManager() const { return mManager; }

    // Tries every stored port with every stored baud rate until an
    // instrument answers or the user aborts; progress goes to the process
    // log, section "Connect". A call while a search runs does nothing.
    void Connect();
    void Disconnect();
    // Live state of the held instrument; a throw counts as not connected.
    bool IsConnected();
    // Connected: selection, port and rate in use go to the user ini;
    // otherwise only an empty selection is written.
    void SaveSettings();
    void SetMaxSpeed(bool on);

    bool IsSearching() const { return mSearching; }
    // Tests replace the progress window; an empty factory restores it.
    void SetProgressFactory(SearchProgressFactory factory);

private:
    InstrumentManager* mManager;
    SearchProgressFactory mProgressFactory;
    bool mSearching = false;
};
