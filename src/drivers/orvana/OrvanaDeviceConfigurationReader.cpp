/*
 * Turns an XML list of instrument models into a map from model word to protocol, geometry and
 * filter flag. Read settles the path and ReadFile does the parsing, falling back to BuiltIn when
 * the file does not load or has another root element. The helpers that turn words into codes throw
 * on text they do not know, and ReadFile catches that itself, so a malformed entry reaches the
 * caller as map content and not as an exception.
 */
#include "OrvanaDeviceConfigurationReader.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <pugixml.hpp>

#include "Paths.h"

namespace {

// The match is exact, case included. A missing Geometry element arrives here as an empty string
// and throws like an unknown word.
int GeometryOf(const std::string& text) {
    if (text == "45/0") return 0;
    if (text == "Sphere") return 1;
    throw std::logic_error("Unknown geometry: " + text);
}

int ProtocolOf(const std::string& text) {
    if (text == "T42") return 1;
    if (text == "RCI") return 2;
    throw std::logic_error("Unknown protocol: " + text);
}

// An element written on lines of its own carries the indentation around
// its text.
std::string Trimmed(const char* raw) {
    std::string text = raw;
    const char* const blanks = " \t\r\n";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Works on its own copy of the text, so "True" and "TRUE" count as true. Everything else, a
// missing element included, is false, which makes this element optional. The unsigned char
// parameter keeps tolower defined for bytes above 127.
bool FlagOf(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text == "true";
}

}  // namespace

std::map<std::string, OrvanaDeviceConfiguration> OrvanaDeviceConfigurationReader::BuiltIn() {
    return {
        {"T42", OrvanaDeviceConfiguration(1, 0, false)},
        {"T72", OrvanaDeviceConfiguration(2, 0, false)},
        {"QS21", OrvanaDeviceConfiguration(2, 1, false)},
        {"QS23", OrvanaDeviceConfiguration(2, 1, false)},
    };
}

std::map<std::string, OrvanaDeviceConfiguration> OrvanaDeviceConfigurationReader::Read() const {
    // The bare name is looked for in the program folder only, never in the
    // working directory.
    return ReadFile(Paths::Join(Paths::ProgramDir(), kFileName));
}

std::map<std::string, OrvanaDeviceConfiguration> OrvanaDeviceConfigurationReader::ReadFile(const std::string& path) const {
    pugi::xml_document document;
    if (!document.load_file(path.c_str())) return BuiltIn();
    pugi::xml_node root = document.child("OrvanaDevices");
    if (!root) return BuiltIn();

    std::map<std::string, OrvanaDeviceConfiguration> devices;
    try {
        for (pugi::xml_node instrument : root.children("Instrument")) {
            std::string type = Trimmed(instrument.attribute("Type").as_string());
            if (type.empty()) throw std::logic_error("Instrument type missing");
            int geometry = GeometryOf(Trimmed(instrument.child("Geometry").text().as_string()));
            int protocol = ProtocolOf(Trimmed(instrument.child("Protocol").text().as_string()));
            bool filter = FlagOf(Trimmed(instrument.child("CanChangePhysicalFilter").text().as_string()));
            // A later element with the same Type replaces the earlier one.
            devices[type] = OrvanaDeviceConfiguration(protocol, geometry, filter);
        }
    } catch (const std::logic_error& e) {
        // Entries read before the bad one are dropped too, so a file counts as a whole or not at
        // all.
        devices.clear();
        devices[e.what()] = OrvanaDeviceConfiguration();
    }
    // A root without Instrument elements ends here with an empty map, not with the built-in table.
    return devices;
}
