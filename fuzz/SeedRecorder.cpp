// vireon-fuzz-seeds CORPUS: records what the simulators say to the drivers
// and writes it as seed inputs of the reply targets (CORPUS/<target>/):
// the QMT reply target's round against each QMT profile, the Datacolor and
// T71/T75 drivers against their simulators on a pseudo-terminal, and the
// Orvana simulator's answers to the commands of its driver.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Config.h"
#include "DataColor.h"
#include "DatacolorSimulator.h"
#include "FuzzSupport.h"
#include "OrvanaSimulator.h"
#include "OrvanaT71_T73_T75.h"
#include "QMTRound.h"
#include "QMTSimulator.h"
#include "SerialPort.h"
#include "T75Simulator.h"

namespace {

// Hands every frame to the simulator and keeps its replies, both for the
// device to read and for the seed.
class RecordingPort : public fuzz::BytePort {
public:
    explicit RecordingPort(qmtsim::QMTSimulator& instrument) : BytePort(nullptr, 0), mInstrument(instrument) {}
    bool WriteString(const char* data, int length) override {
        mInstrument.SetLineBaud(mInstrument.GetBaudRate());
        const std::string reply = mInstrument.Receive(std::string_view(data, static_cast<size_t>(length)));
        mRecord += reply;
        Append(reply);
        return true;
    }
    const std::string& Record() const { return mRecord; }

private:
    qmtsim::QMTSimulator& mInstrument;
    std::string mRecord;
};

void Write(const std::string& corpus, const std::string& target, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(corpus + "/" + target);
    std::ofstream(corpus + "/" + target + "/" + name, std::ios::binary) << bytes;
}

// A serial port on the simulator's terminal, as COM1.
std::shared_ptr<SerialPort> PortTo(const std::string& device) {
    UserConfig::Instance().WriteKey("SerialDevices", "COM1", device);
    return std::make_shared<SerialPort>(0, 9600, 8, 0, 1, false, 2048);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS\n", argv[0]);
        return 2;
    }
    const std::string corpus = argv[1];
    fuzz::Setup();
    for (const char* name : {"spectro", "densito", "scan", "early"}) {
        qmtsim::Profile profile;
        qmtsim::ProfileByName(name, profile);
        qmtsim::QMTSimulator instrument(profile);
        auto port = std::make_shared<RecordingPort>(instrument);
        fuzz::RunQMTRound(port);
        Write(corpus, "qmt_replies", name, port->Record());
    }

    {
        datacolorsim::DatacolorSimulator simulator;
        simulator.Start();
        DataColor driver;
        driver.AttachPort(PortTo(simulator.SlavePath()));
        driver.ReadDeviceInfo();
        driver.GetSWVersion();
        driver.GetApertureFromStatus();
        driver.GetUVFilterFromStatus();
        simulator.Base().WaitSent(1000);
        std::string data;
        for (const std::string& line : datacolorsim::DatacolorSimulator::DataLines(std::vector<double>(36, 80.0), 8))
            data += line + "\r\n";
        Write(corpus, "datacolor_replies", "attach", simulator.Base().Sent() + data);
        simulator.Stop();
    }

    {
        sim::T75Simulator simulator;
        simulator.Start();
        OrvanaT71_T73_T75 driver;
        driver.AttachPort(PortTo(simulator.SlavePath()));
        driver.ExecMeasurement();
        simulator.WaitSent(1000);
        Write(corpus, "t75_replies", "measure", simulator.Sent());
        simulator.SetSpectraBeforeIdentity(1);
        simulator.SetLineCount(12);
        simulator.ClearRecords();
        driver.Reset();
        driver.IsConnected();
        simulator.WaitSent(1000);
        Write(corpus, "t75_replies", "spectrum-first", simulator.Sent());
        simulator.Stop();
    }

    for (const char* model : {"T42", "T72", "QS21"}) {
        orvanasim::Model m;
        orvanasim::ModelByName(model, m);
        orvanasim::OrvanaSimulator simulator(m);
        int n = 0;
        for (const char* command : {"", "SV", "00SN", "12XD", "03TS", "04GF", "07CF", "XX"})
            Write(corpus, "orvana_replies", std::string(model) + "-" + std::to_string(n++), simulator.Answer(command));
    }
    return 0;
}
