#pragma once
// The driver folder of the driver-library instruments: Drivers/Ostelk/ below
// the program folder, one subfolder N holding the library N.so per device N.
#include <string>
#include <vector>

namespace DriverFolder {

std::string Path();
// A device name that can stand for a folder entry: not empty, no '/', no
// NUL, neither "." nor "..". Nothing else is ever made into a path.
bool IsPlainName(const std::string& device);
// The library of a device, or "" when the name is no plain folder name.
std::string LibraryPath(const std::string& device);
// Device names of a driver folder in sorted order: every subfolder N that
// holds a regular file N.so.
std::vector<std::string> ListDevices(const std::string& folder);
std::vector<std::string> ListDevices();

}  // namespace DriverFolder
