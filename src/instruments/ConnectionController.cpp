#include "ConnectionController.h"

#include <exception>

#include "Application.h"
#include "BusyState.h"
#include "InstrumentException.h"
#include "LogFile.h"
#include "MeasurementInterface.h"
#include "SearchRound.h"
#include "WaitState.h"

namespace {

void Log(const std::string& text) { LogFile::Instance().WriteLog(text, "Connect"); }

std::string Describe(const std::exception& e) {
    if (auto* instrumentError = dynamic_cast<const InstrumentException*>(&e))
        return "instrument error " + std::to_string(instrumentError->GetErrorCode());
    std::string text = e.what();
    return text.empty() ? "unknown error" : text;
}

class SearchFlag {
public:
    explicit SearchFlag(bool& flag) : mFlag(flag) { mFlag = true; }
    ~SearchFlag() { mFlag = false; }

private:
    bool& mFlag;
};

}  // namespace

ConnectionController::ConnectionController(InstrumentManager* manager) : mManager(manager) {}

void ConnectionController::SetProgressFactory(SearchProgressFactory factory) { mProgressFactory = std::move(factory); }

void ConnectionController::Connect() {
    if (mSearching) {
        // The GUI queue runs inside every attempt; a second search started
        // from there would replace the instrument the first one is connecting.
        Log("Search already running");
        return;
    }
    SearchFlag searching(mSearching);
    BusyState::Scope busy;
    SearchRound::Begin();

    Log("Connect");
    Disconnect();
    Log("Disconnected");

    std::unique_ptr<SearchProgress> progress = mProgressFactory ? mProgressFactory() : CreateSearchProgressWindow();
    progress->Start();

    const ConnectionParameters params = mManager->GetConnectionParameters();
    for (unsigned short port : params.GetPorts()) {
        for (unsigned baud : params.GetBaudRates()) {
            Log("Search: COM" + std::to_string(static_cast<unsigned>(port) + 1u) + ", " + std::to_string(baud));
            progress->DrawProgress();
            Log("Connect device");

            std::shared_ptr<InstrumentInterface> instrument;
            bool found = false;
            try {
                found = mManager->TryConnect(ConnectionParameters(port, baud), [&progress] { progress->DrawProgress(); },
                                             &instrument);
            } catch (const std::exception& e) {
                // A port that cannot be opened (absent, busy, no rights; the
                // serial port logs which) or an instrument that fails ends
                // this attempt only.
                Log("Attempt failed: " + Describe(e));
            }

            if (instrument && mManager->GetInstrument() != instrument) {
                // Disconnected or replaced from a nested event while it waited.
                if (found) {
                    try {
                        instrument->Disconnect();
                    } catch (const std::exception&) {
                    }
                }
                Log("Aborted");
                mManager->UpdateConnected();
                return;
            }

            if (found) {
                Log("Connected");
                try {
                    instrument->ApplyUserSettings();
                    // A notice left over from before the connection is dropped.
                    instrument->GetMeasurement().IsMeasurementAvailable();
                } catch (const std::exception& e) {
                    Log("Settings not applied: " + Describe(e));
                }
                mManager->UpdateConnected();
                return;
            }
            if (progress->Aborted() || Application::QuitRequested()) {
                Log(progress->Aborted() ? "Aborted" : "Aborted: the server is quitting");
                mManager->UpdateConnected();
                return;
            }
        }
    }
    Log("Not found");
    mManager->UpdateConnected();
}

void ConnectionController::Disconnect() {
    BusyState::Scope busy;
    WaitState wait;
    mManager->Disconnect();
}

bool ConnectionController::IsConnected() { return IsInstrumentConnected(mManager->GetInstrument()); }

void ConnectionController::SaveSettings() {
    if (IsConnected()) {
        mManager->GetSelection().Save();
        mManager->GetConnectionParameters().Save();
    } else {
        mManager->GetSelection().SaveEmpty();
    }
}

void ConnectionController::SetMaxSpeed(bool on) {
    std::shared_ptr<InstrumentInterface> instrument = mManager->GetInstrument();
    if (!instrument) return;
    BusyState::Scope busy;
    WaitState wait;
    try {
        instrument->SetMaxSpeed(on);
    } catch (const std::exception& e) {
        // A port that cannot be reopened at the new rate must not end the
        // caller (start-up or the settings dialog).
        Log("Speed switch failed: " + Describe(e));
    }
}
