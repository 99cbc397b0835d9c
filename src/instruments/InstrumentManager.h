#pragma once
// Holds the server's one instrument: the user's selection, the connection
// parameters the next search tries, the object of the last connection
// attempt and a cached connected flag; builds the vendor and device lists.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionParameters.h"
#include "InstrumentInterface.h"
#include "InstrumentSelection.h"

class InstrumentManager {
public:
    InstrumentManager() = default;
    ~InstrumentManager() = default;
    InstrumentManager(const InstrumentManager&) = delete;
    InstrumentManager& operator=(const InstrumentManager&) = delete;

    // Stores the selection and takes the baud list that an instrument of
    // that kind offers; ports, instrument and flag stay as they are.
    void SelectInstrument(const InstrumentSelection& selection);
    InstrumentSelection& GetSelection() { return mSelection; }

    void BuildDeviceList();
    // Vendors that have devices, ascending.
    std::vector<int> GetVendors();
    std::vector<std::string> GetDeviceNames(int vendor) const;

    void SetConnectionParameters(const ConnectionParameters& params) { mParameters = params; }
    // The port and rate in use while connected, else the stored parameters.
    ConnectionParameters GetConnectionParameters();

    // May be empty; callers test it.
    std::shared_ptr<InstrumentInterface> GetInstrument() const { return mInstrument; }

    // Cached flag from the instrument's live state; a throw counts as lost.
    void UpdateConnected();
    // For the periodic device-state check: lets the instrument find out
    // whether it is still there, then UpdateConnected.
    void RefreshConnected();
    bool IsConnected() const { return mConnected; }

    // Replaces the instrument by a new one and connects it. attempt, when
    // given, receives the new object: the caller keeps it alive even if the
    // manager lets go of it meanwhile.
    bool TryConnect(ConnectionParameters params, std::function<void()> progress,
                    std::shared_ptr<InstrumentInterface>* attempt = nullptr);
    void Disconnect();

    // The instrument runs at its highest serial speed.
    bool IsAtMaxSpeed();

private:
    InstrumentSelection mSelection;
    ConnectionParameters mParameters;
    std::shared_ptr<InstrumentInterface> mInstrument;
    bool mConnected = false;
    std::map<int, std::vector<std::string>> mDeviceNames;
};
