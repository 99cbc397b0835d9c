// QMT relay requests: commands of the QMT family passed through for clients.
#include "MyApp.h"

void MyApp::RegisterRelayLinks() {}

void MyApp::RegisterDeviceRelayLinks() {}
