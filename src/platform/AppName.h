#pragma once
// The application's names and version, as the framework was told them.
#include <string>

class AppName {
public:
    static void CreateAppName(const std::string& name, const std::string& secondName, double version);
    static std::string GetName();
    static std::string GetSecondName();
    static double GetVersion();
    static std::string GetVersionText();   // "2.81"
};
