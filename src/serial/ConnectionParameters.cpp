/*
 * Holds the ports and baud rates a connection attempt may use, filled from text, numbers or the
 * user ini. One entry is a fixed choice, while several mean a search, which the text getters show
 * as "?". Rates keep the order they were given in; ports are a set and so come out ascending. Port
 * indexes are 0-based here and in the ini, but the "COM" texts count from 1.
 */
#include "ConnectionParameters.h"

#include "Config.h"
#include "Numbers.h"
#include "SerialPort.h"

ConnectionParameters::ConnectionParameters(const std::string& portText, const std::string& baudText) {
    SetPortText(portText);
    SetBaudRateText(baudText);
}

ConnectionParameters::ConnectionParameters(unsigned short port, unsigned baud) {
    SetPort(port);
    SetBaudRate(baud);
}

void ConnectionParameters::SetBaudRate(unsigned baud) { mBaudRates.assign(1, baud); }

void ConnectionParameters::SetBaudRates(std::vector<unsigned> rates) { mBaudRates = std::move(rates); }

void ConnectionParameters::SetDefaultBaudRates() {
    mBaudRates = {9600, 57600, 19200, 38400, 28800, 4800, 2400, 1200, 600, 300, 150, 110};
}

void ConnectionParameters::SetBaudRateText(const std::string& text) {
    if (text == "?" || text.empty()) return SetDefaultBaudRates();
    if (auto baud = Numbers::Parse<unsigned>(text)) return SetBaudRate(*baud);
    SetDefaultBaudRates();
}

std::string ConnectionParameters::GetBaudRateText() const {
    if (mBaudRates.size() > 1) return "?";
    if (mBaudRates.empty()) return "";
    return std::to_string(mBaudRates.front());
}

void ConnectionParameters::SetPort(unsigned short index) { mPorts = {index}; }

void ConnectionParameters::SetDefaultPorts() {
    // Nothing is cleared first, so ports already in the set stay. Indexes 0 and 1 go in without a
    // probe, 2 to 5 only when their device is found. PortExists counts from 1, so index 2 asks for
    // port 3.
    mPorts.insert(0);
    mPorts.insert(1);
    for (unsigned short index = 2; index <= 5; ++index)
        if (SerialPort::PortExists(static_cast<unsigned short>(index + 1))) mPorts.insert(index);

    // Extra ports of the installation, 0-based like the user ini's "Port".
    std::string extra = AppConfig::Instance().ReadKey("Serial", "Ports", "");
    size_t start = 0;
    // The comparison includes the end so that the piece after the last separator is parsed too:
    // "6;7" yields 6, then 7, and start becomes 4, past the size of 3.
    while (start <= extra.size()) {
        size_t end = extra.find(';', start);
        if (end == std::string::npos) end = extra.size();
        if (auto index = Numbers::Parse<unsigned short>(extra.substr(start, end - start))) mPorts.insert(*index);
        start = end + 1;
    }
}

void ConnectionParameters::SetPortText(const std::string& text) {
    if (text == "?" || text.empty()) return SetDefaultPorts();
    if (text == "Ethernet") return SetPort(EthernetPort);
    if (text.size() >= 4) {
        auto number = Numbers::Parse<unsigned short>(text.substr(3));
        // "COM3" leaves "3" and gives index 2. Zero is kept out because 0 - 1 would narrow to
        // 65535, the index of the network port.
        if (number && *number > 0) return SetPort(static_cast<unsigned short>(*number - 1));
    }
    SetDefaultPorts();
}

std::string ConnectionParameters::GetPortText() const {
    if (mPorts.size() > 1) return "?";
    if (mPorts.empty()) return "";
    return "COM" + std::to_string(static_cast<unsigned>(*mPorts.begin()) + 1u);
}

ConnectionParameters ConnectionParameters::Load() {
    ConnectionParameters params;
    UserConfig& user = UserConfig::Instance();
    // An entry that yields no number leaves its list empty; the default search lists are not
    // filled in here.
    if (auto port = user.ReadNumber<unsigned short>("Settings", "Port")) params.SetPort(*port);
    if (auto baud = user.ReadNumber<unsigned>("Settings", "Baudrate")) params.SetBaudRate(*baud);
    return params;
}

void ConnectionParameters::Save() const {
    UserConfig& user = UserConfig::Instance();
    // Only a single choice is stored as a number. A search list or an empty one overwrites the
    // entry with an empty value, so an earlier fixed choice does not linger.
    user.WriteKey("Settings", "Port", mPorts.size() == 1 ? std::to_string(*mPorts.begin()) : "");
    user.WriteKey("Settings", "Baudrate", mBaudRates.size() == 1 ? std::to_string(mBaudRates.front()) : "");
}
