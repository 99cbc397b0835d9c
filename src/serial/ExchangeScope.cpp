#include "ExchangeScope.h"

#include <string>

#include "Application.h"
#include "LogFile.h"

namespace {

int gDepth = 0;
// The event-pass depth at which the outermost scope was taken: code that runs
// deeper was called from an event served inside the exchange's waits.
int gOwnerPass = 0;

}  // namespace

bool ExchangeScope::Running() { return gDepth > 0; }

bool ExchangeScope::WouldRefuse() { return gDepth > 0 && Application::EventPassDepth() > gOwnerPass; }

ExchangeScope::ExchangeScope(const char* what) : mRefused(WouldRefuse() || Application::QuitRequested()) {
    if (mRefused) {
        LogFile::Instance().WriteLog(std::string(what) + (Application::QuitRequested()
                                                              ? " refused: the server is quitting"
                                                              : " refused: another exchange is running"),
                                     "Serial");
        return;
    }
    if (gDepth++ == 0) gOwnerPass = Application::EventPassDepth();
    mBusy.emplace();
}

ExchangeScope::~ExchangeScope() {
    if (mRefused) return;
    // The busy mark goes after the count, so a request that the end of the
    // exchange lets in finds it over.
    --gDepth;
    mBusy.reset();
}
