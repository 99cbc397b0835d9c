#pragma once
// What the fuzz targets share: a private folder with ini files and a log, no
// box that waits for a person, a file that holds the current input, and a
// port whose instrument says exactly the fuzzer's bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "CommunicationPort.h"

namespace fuzz {

// Once per process: private ini files and log in a temporary folder,
// VIREON_UNATTENDED=1, message boxes answered with their default.
const std::string& Setup();

// Writes the input to a file of the private folder and returns its path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);

// An instrument line whose instrument sends the given bytes, whatever it is
// asked; reads time out at once when they are used up. Purging the input
// keeps the bytes: they stand for what arrives after the purge.
class BytePort : public CommunicationPort {
public:
    BytePort(const uint8_t* data, size_t size) : mInput(data, data + size) {}

    bool ReadString(String& text, int, char terminator, int) override {
        char ch;
        while (!ReadChar(ch, 0, 0)) {
            text += ch;
            if (ch == terminator) return false;
        }
        return true;
    }
    bool ReadChar(char& ch, int, int) override {
        if (mInput.empty()) {
            ch = 0;
            return true;
        }
        ch = static_cast<char>(mInput.front());
        mInput.pop_front();
        return false;
    }
    bool WriteString(const char*, int) override { return true; }
    int GetBaudRate() override { return 9600; }
    String GetPortName() override { return "COM1:"; }
    int GetPortNumber() override { return 0; }
    void ClearInput() override {}
    // Nothing is cleared, so nothing is taken out: every byte is the readers'.
    String TakeWaitingInput() override { return {}; }
    void Close() override {}
    bool Empty() const { return mInput.empty(); }

protected:
    void Append(const std::string& bytes) { mInput.insert(mInput.end(), bytes.begin(), bytes.end()); }

private:
    std::deque<uint8_t> mInput;
};

}  // namespace fuzz
