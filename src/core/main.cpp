#include "Application.h"
#include "MyApp.h"

int main(int argc, char** argv) {
    Application::EnsureInstance(argc, argv);
    MyApp app;
    return app.Main(argc, argv);
}
