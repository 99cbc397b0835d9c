#pragma once
// The application framework between the Qt application layer and the
// server's application object: prepares a process in one call (command
// line, folders, ini files, language, post office, splash window, help),
// loads text files on request and cleans up at the end.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "String.h"

class QWidget;
class QPoint;
class TALVEXEvent;

// The parts of the command line that the framework reads.
struct CommandLineOptions {
    bool silentStart = false;   // "-S", exactly
    uint16_t countryCode = 0;   // "-LNG <n>", any case; 0 = none
};

class TALVEXApp {
public:
    TALVEXApp();
    virtual ~TALVEXApp();

    virtual bool QueryExit();
    virtual int Main(int argc, char** argv) = 0;
    virtual bool UseSVLook() = 0;
    virtual std::shared_ptr<QWidget> CreateStartupLogo();
    virtual std::string GetAppIniPath();
    virtual bool GetStartupLogoPosition(QPoint& point);
    virtual void BeforeStartupLogo();
    virtual std::vector<std::string> GetDevelopers();

    void PrepareApp(std::vector<std::string> arguments, const std::string& name, const std::string& secondName,
                    double version, const std::string& applicationCode);
    bool LoadText(const std::string& name);
    void CloseStartupLogo();
    void Exit();

    // The process's application object (the last one made), or null.
    static TALVEXApp* GetApp();

    static void SetSilentStart(bool silent);
    static bool IsSilentStart();

    // Steps 1 and 2 of PrepareApp: reads the switches and upper-cases every
    // argument in place.
    static CommandLineOptions ParseCommandLine(std::vector<std::string>& arguments);
    // The help file that PrepareApp installs (empty before).
    static const std::string& GetHelpFile();

    // Framework messages.
    static long ReadyHdl(TALVEXEvent& event);           // 5
    static long VersionHdl(TALVEXEvent& event);         // 6
    static long WindowGeometryHdl(TALVEXEvent& event);  // 7
    static long ActivateHdl(TALVEXEvent& event);        // 49

    // The answer of message 5: 0 while the event loop runs, else 3.
    static unsigned char ReadyState();

protected:
    std::shared_ptr<QWidget> mStartupLogo;
};

// Lets the event loop process its queue once, then sleeps.
void RescheduleAndSleep(int milliseconds);
