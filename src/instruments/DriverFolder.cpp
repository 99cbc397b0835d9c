/*
 * Maps device names to driver libraries below the program folder and lists the devices found
 * there. Both directions apply IsPlainName, so LibraryPath accepts any name that ListDevices
 * returns.
 */
#include "DriverFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Paths.h"

namespace fs = std::filesystem;

namespace DriverFolder {

std::string Path() { return Paths::Join(Paths::Join(Paths::ProgramDir(), "Drivers"), "Ostelk"); }

bool IsPlainName(const std::string& device) {
    return !device.empty() && device != "." && device != ".." && device.find('/') == std::string::npos &&
           device.find('\0') == std::string::npos;
}

std::string LibraryPath(const std::string& device) {
    if (!IsPlainName(device)) return "";
    return Paths::Join(Paths::Join(Path(), device), device + ".so");
}

std::vector<std::string> ListDevices(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable folder simply lists nothing.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A failed check skips this entry only; ec stays reserved for the iteration itself.
        std::error_code entryError;
        if (!IsPlainName(name) || !it->is_directory(entryError)) continue;
        if (fs::is_regular_file(it->path() / (name + ".so"), entryError)) names.push_back(name);
    }
    // Directory iteration has no specified order, so sorting keeps the list the same from call to
    // call.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ListDevices() { return ListDevices(Path()); }

}  // namespace DriverFolder
