/*
 * Drives a QMTxx device through a fixed series of commands over a port the caller supplies.
 * RunQMTRound attaches the port first, then identifies and initialises the device and passes it to
 * RunCommands, which reads the replies into local buffers and drops them.
 */
#pragma once
// The round of QMT commands that the reply fuzz target runs, shared with the
// seed recorder that plays it against the simulator.
#include <memory>
#include <stdexcept>

#include "QMTxx.h"

namespace fuzz {

class Device : public QMTxx {
public:
    void Attach(std::shared_ptr<CommunicationPort> port) { SetPort(std::move(port)); }

protected:
    // Refuses to open a port, so a round talks only through the attached one; RunQMTRound catches
    // this exception.
    std::shared_ptr<CommunicationPort> CreatePort(int, int) override { throw std::runtime_error("no port"); }
    void Beep() override {}
    // Waits cost no time here, which keeps a round short.
    void Pause(int) override {}
};

inline void RunCommands(Device& device) {
    // The buffers start zeroed, so one that a short or failed reply leaves unfilled still has
    // defined contents.
    uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, two[2] = {}, three[3] = {}, four[4] = {}, block[512] = {};
    int16_t words[7] = {}, s = 0;
    uint16_t w = 0, w2 = 0, pair[2] = {1, 2};
    int i1 = 0, i2 = 0;
    int32_t l = 0;
    float spectrum[36] = {}, many[108] = {}, f = 0;
    char name[17] = {}, text19[19] = {}, text129[129] = {}, text13[13] = {};
    // Eleven characters and the closing null fill the twelve bytes exactly.
    const char file[12] = "FILE0000001";

    device.ReadIdentification();
    device.ParameterRequest(&b1, &b2, &b3, &b4, &b5);
    device.ReadSpectrum(0, 1, spectrum, &b1);
    device.Command50(0, 1, &f, &b1);
    device.Command28(many);
    device.Command3E(&b1, four, &b2);
    device.ReadMeasurementStatus(&i1, &i2);
    device.ReadFilter(0, &b1);
    device.ReadWhiteBase(0, 1, &b1);
    device.ReadDateTime(0, words);
    device.ReadName(0, name);
    device.ReadWord(3, &s);
    device.QueryWord(3, &s);
    device.Command71(1, text19);
    device.Command5B(1, &b1);
    device.Command6B(1, pair, two, &s, &w);
    device.CommandC8_00(text129);
    device.CommandC8_16(file, &l, four, three, &b1);
    device.CommandC8_17(&w);
    device.CommandC8_18(&w2, text13, &i1);
    device.CommandC8_21(file, 0, block, &b1);
    device.ScanCommand05(1, &w, &w2, &i1);
    device.Poll();
}


// Identifies, initialises and runs the round; a thrown failure ends it.
inline void RunQMTRound(std::shared_ptr<CommunicationPort> port) {
    Device device;
    device.Attach(std::move(port));
    device.SetTimeout(1);
    try {
        // Only Init depends on the identification. The commands run even when it fails, so such
        // input still reaches their reply readers; an exception from either call skips them.
        if (device.Identify()) device.Init();
        RunCommands(device);
    } catch (const std::exception&) {
    }
}

}  // namespace fuzz
