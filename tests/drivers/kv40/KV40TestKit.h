#pragma once
// Shared by the tests of both KV40 drivers: private ini files and process
// log, the texts a test gives, the KV40 simulator as COM1, message boxes
// recorded and answered from a script (then by their default button), and
// the modifier keys the drivers see.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Config.h"
#include "KV40Keys.h"
#include "KV40Simulator.h"
#include "Language.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "TestSupport.h"

// The control bytes as the tests spell the exact traffic.
inline const std::string ESC = "\x1b";
inline const std::string DC1 = "\x11";
inline const std::string ENQ = "\x05";

class KV40Fixture : public ::testing::Test {
protected:
    // texts: the content of a text file (sections and entries).
    explicit KV40Fixture(std::string texts) : mTexts(std::move(texts)) {}

    void SetUp() override {
        AppConfig::Create(dir.File("qmtser.ini"));
        UserConfig::Create(dir.File("QMTSER.ini"));
        LogFile::Instance().SetPath(dir.File("QMTSER.log"));
        std::ofstream(dir.File("KV40.en.txt")) << mTexts;
        Language::SetLanguageByCountryCode(1);
        Text::LoadText(dir.File("KV40"), 1);
        simulator.Start();
        UserConfig::Instance().WriteKey("SerialDevices", "COM1", simulator.SlavePath());
        MessageBox::SetResponder([this](const MessageBox::Request& request) {
            boxes.push_back(request);
            if (answers.empty()) return MessageBox::DefaultAnswer(request.style);
            const int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
        KV40Keys::SetProbe([this] { return keys; });
    }
    void TearDown() override {
        simulator.Stop();
        MessageBox::SetResponder({});
        KV40Keys::SetProbe({});
        Text::FreeResources();
    }
    // Forgets what was sent and shown so far.
    void Forget() {
        simulator.ClearCommands();
        simulator.Line().ClearRecords();
        boxes.clear();
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const MessageBox::Request& box : boxes) texts.push_back(box.text);
        return texts;
    }
    using Commands = std::vector<std::string>;

    testsupport::TempDir dir;
    kv40sim::KV40Simulator simulator;
    std::vector<MessageBox::Request> boxes;
    std::vector<int> answers;
    HeldKeys keys;

private:
    std::string mTexts;
};
