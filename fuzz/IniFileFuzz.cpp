// The ini reader on a file of the input's bytes, and a write that keeps the
// other lines.
#include <string>

#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "IniFile.h"

VIREON_FUZZ_TARGET(ini_file) {
    IniFile ini(fuzz::WriteInput("fuzz.ini", data, size));
    ini.ReadKey("Settings", "Device", "");
    ini.ReadKey("SerialDevices", "COM1", "");
    ini.ReadKey("", "", "");
    ini.WriteKey("Settings", "Port", "1");
    ini.ReadKey("settings", "port", "");
    return 0;
}
