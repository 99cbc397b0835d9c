#pragma once
// Which serial ports and baud rates to try, in search order.
#include <set>
#include <string>
#include <vector>

class ConnectionParameters {
public:
    ConnectionParameters() = default;
    ConnectionParameters(const std::string& portText, const std::string& baudText);
    ConnectionParameters(unsigned short port, unsigned baud);

    std::vector<unsigned>& GetBaudRates() { return mBaudRates; }
    const std::vector<unsigned>& GetBaudRates() const { return mBaudRates; }
    std::set<unsigned short>& GetPorts() { return mPorts; }
    const std::set<unsigned short>& GetPorts() const { return mPorts; }

    void SetBaudRate(unsigned baud);
    void SetBaudRates(std::vector<unsigned> rates);
    void SetDefaultBaudRates();
    void SetBaudRateText(const std::string& text);
    std::string GetBaudRateText() const;

    void SetPort(unsigned short index);
    void SetDefaultPorts();
    void SetPortText(const std::string& text);
    std::string GetPortText() const;

    // User ini "Settings": "Port" (0-based index) and "Baudrate".
    static ConnectionParameters Load();
    void Save() const;

    // The network port's index (text "Ethernet").
    static constexpr unsigned short EthernetPort = 65535;

private:
    std::vector<unsigned> mBaudRates;
    std::set<unsigned short> mPorts;
};
