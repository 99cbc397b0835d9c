/*
 * Builds white-tile text and runs the fixture behind the tests. The constructor loads numbered
 * texts and installs a responder that records each message box and answers it from the fixture's
 * queues. StartSimulator has to run before AttachedDriver, Traffic or ClearTraffic, since these
 * reach the line through the simulator pointer.
 */
#include "DatacolorTestKit.h"

#include <cstdio>
#include <fstream>

#include "Config.h"
#include "Language.h"
#include "SerialPort.h"

namespace datacolortest {

std::string TileFile(const std::vector<double>& values, int extraLines) {
    std::vector<std::string> fields = {"000000", "000000"};
    for (double v : values) {
        char field[16];
        // Hundredths, rounded by adding 0.5 before the cast truncates: 90.25 gives 9025.5, then
        // 9025, written as "009025".
        std::snprintf(field, sizeof field, "%06ld", static_cast<long>(v * 100.0 + 0.5));
        fields.emplace_back(field);
    }
    while (fields.size() < 40) fields.emplace_back("000000");
    std::string content = "WHITE TILE 4711\n";
    for (size_t row = 0; row < 4; ++row) {
        // Two leading fields and 36 bands make 38, so two zero fields fill the last row; values
        // beyond the 38th are dropped.
        for (size_t k = 0; k < 10; ++k) content += fields[row * 10 + k] + " ";
        content += "\n";
    }
    for (int i = 0; i < extraLines; ++i) content += "remark\n";
    return content;
}

DatacolorFixture::DatacolorFixture() {
    std::string texts = "[DataColor]\n";
    for (int i = 0; i <= 28; ++i) texts += std::to_string(i) + " = T" + std::to_string(i) + "\n";
    WriteFile("DC.en.txt", texts);
    Text::LoadText(sandbox.Dir().File("DC"), 1);
    MessageBox::SetResponder([this](const MessageBox::Request& request) {
        boxes.push_back({request.title, request.text, request.style, request.error, request.warning});
        // A reference, so the erase below uses up the fixture's own queue and the next box gets
        // the next answer.
        std::vector<int>& answers = request.style == MessageBox::YesNo ? questionAnswers : warningAnswers;
        if (request.style != MessageBox::OkCancel && request.style != MessageBox::YesNo)
            return static_cast<int>(MessageBox::Ok);
        if (answers.empty()) return static_cast<int>(request.style == MessageBox::YesNo ? MessageBox::No : MessageBox::Ok);
        int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
}

DatacolorFixture::~DatacolorFixture() {
    if (simulator) simulator->Stop();
    // The responder captures this, so it must go before the members it writes to are destroyed.
    MessageBox::SetResponder({});
}

void DatacolorFixture::StartSimulator(const datacolorsim::State& state) {
    simulator = std::make_unique<datacolorsim::DatacolorSimulator>();
    simulator->SetState(state);
    simulator->Start();
    UserConfig::Instance().WriteKey("SerialDevices", "COM1", simulator->SlavePath());
}

std::shared_ptr<CommunicationPort> DatacolorFixture::OpenPort() {
    return std::make_shared<SerialPort>(0, 9600, 8, 0, 1, false, 2048);
}

std::unique_ptr<DataColor> DatacolorFixture::AttachedDriver() {
    auto driver = std::make_unique<DataColor>();
    driver->AttachPort(OpenPort());
    ClearTraffic();
    return driver;
}

std::string DatacolorFixture::WriteFile(const std::string& name, const std::string& content) {
    const std::string path = sandbox.Dir().File(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string DatacolorFixture::Traffic() { return simulator->Base().Received(); }

void DatacolorFixture::ClearTraffic() {
    simulator->Base().ClearRecords();
    simulator->ClearCommands();
    // Boxes go too, so AttachedDriver also discards messages shown while attaching.
    boxes.clear();
}

}  // namespace datacolortest
