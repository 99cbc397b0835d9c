#include "Application.h"
#include "MessageBox.h"
#include "MyApp.h"

int main(int argc, char** argv) {
    // A quit during the start-up (the search, the settings dialog) ends it
    // as it ends an exchange, not the process.
    Application::HandleQuitSignals();
    Application::EnsureInstance(argc, argv);
    // Without a display no box or dialog may wait for an answer.
    MessageBox::SetNobodyWatching(!Application::HasDisplay());
    MyApp app;
    return app.Main(argc, argv);
}
