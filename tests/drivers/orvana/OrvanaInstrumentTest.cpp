// The instrument and measurement adapters against the simulator on a
// pseudo-terminal: exact bytes to the instrument, replies mapped back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "Config.h"
#include "InstrumentException.h"
#include "InstrumentFactory.h"
#include "InstrumentTestKit.h"
#include "InstrumentVisitor.h"
#include "MessageBox.h"
#include "OrvanaFilterSelection.h"
#include "OrvanaInstrument.h"
#include "OrvanaSerialPort.h"
#include "OrvanaSettings.h"
#include "OrvanaSimulator.h"
#include "PrivateFolders.h"
#include "Ticks.h"

namespace {

using orvanasim::Model;

int ErrorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const InstrumentException& e) {
        return e.GetErrorCode();
    }
    return -1;
}

struct ScriptedFilter : OrvanaFilterSelection {
    void Execute(int& filter) override {
        presets.push_back(filter);
        filter = answer;
    }
    int answer = 3;
    std::vector<int> presets;
};

class OrvanaInstrumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No configuration file in the program folder: the built-in table.
        setenv("VIREON_PROGRAM_DIR", sandbox.Dir().Path().c_str(), 1);
        MessageBox::SetResponder([this](const MessageBox::Request&) {
            ++boxes;
            return MessageBox::Ok;
        });
    }
    void Start(Model model) {
        sim = std::make_unique<orvanasim::OrvanaSimulator>(model);
        sim->Start();
        UserConfig::Instance().WriteKey("SerialDevices", "COM1", sim->SlavePath());
        instrument = std::make_shared<OrvanaInstrument>();
        filter = std::make_shared<ScriptedFilter>();
        instrument->SetFilterSelection(filter);
    }
    bool Connect() { return instrument->Connect(ConnectionParameters(0, 9600), {}); }
    void StartConnected(Model model) {
        Start(model);
        ASSERT_TRUE(Connect());
        sim->Line().ClearRecords();
    }
    std::string Received() { return sim->Line().Received(); }
    MeasurementInterface& Measurement() { return instrument->GetMeasurement(); }
    void WriteConfiguration(const std::string& instruments) {
        std::ofstream(sandbox.Dir().File("OrvanaDeviceConfiguration.cfg")) << "<OrvanaDevices>" << instruments << "</OrvanaDevices>";
    }
    // Presses the polls find in three looks.
    int PressesFound() {
        int count = 0;
        for (int poll = 0; poll < 3; ++poll) count += Measurement().IsMeasurementAvailable() ? 1 : 0;
        return count;
    }
    // The tick count stands still until moved by hand.
    void FreezeTicks() {
        Ticks::SetSource([this] { return ticks.load(); });
    }
    void TearDown() override {
        Ticks::SetSource({});
        instrument.reset();
        if (sim) sim->Stop();
        MessageBox::SetResponder({});
        ::setenv("VIREON_PROGRAM_DIR", testsupport::PrivateProgramDir().c_str(), 1);
    }

    instrumenttest::Sandbox sandbox;
    std::unique_ptr<orvanasim::OrvanaSimulator> sim;
    std::shared_ptr<OrvanaInstrument> instrument;
    std::shared_ptr<ScriptedFilter> filter;
    int boxes = 0;
    std::atomic<uint32_t> ticks {100000};
};

struct Visitor : InstrumentVisitor {
    void VisitTalvex(TalvexInstrument&) override {}
    void VisitBrenlow(BrenlowInstrument&) override {}
    void VisitDatacolor(DatacolorInstrument&) override {}
    void VisitOrvana(OrvanaInstrument& instrument) override { visited = &instrument; }
    void VisitPixora(PixoraInstrument&) override {}
    void VisitKV40(KV40Instrument&) override {}
    OrvanaInstrument* visited = nullptr;
};

TEST_F(OrvanaInstrumentTest, FactoryMakesTheFamilyAndItsVisitSlot) {
    std::shared_ptr<InstrumentInterface> made = CreateInstrument({0, OrvanaInstrument::kFactoryId});
    auto* orvana = dynamic_cast<OrvanaInstrument*>(made.get());
    ASSERT_NE(orvana, nullptr);
    EXPECT_EQ(std::string(OrvanaInstrument::kFactoryId), "T42, T81, T83, QS21, QS23, T72");
    Visitor visitor;
    made->Accept(visitor);
    EXPECT_EQ(visitor.visited, orvana);
    EXPECT_EQ(made->GetStatus(), 2);
    EXPECT_EQ(ErrorCode([&] { made->GetMeasurement(); }), 4);
}

TEST_F(OrvanaInstrumentTest, T42ConnectsAndTellsItsIdentity) {
    Start(orvanasim::T42());
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Received(), "\r\rTR\r0107CF\rSV\r00SN\r");
    EXPECT_EQ(sim->Line().Sent(), "<00>\r\n<00>\r\n\r\n<00>\r\n\r\n<00>\r\nORVANA T42 V2.10\r\n<00>\r\n4200123\r\n<00>\r\n");
    EXPECT_EQ(instrument->GetDeviceId(), "4200123");
    EXPECT_EQ(instrument->GetDeviceName(), "ORVANA T42");
    EXPECT_EQ(instrument->GetFirmwareVersion(), "2.10");
    EXPECT_EQ(instrument->GetSerialNumber(), "4200123");
    EXPECT_EQ(instrument->GetCalibrationTileSerialNr(), "70001");
    EXPECT_EQ(instrument->GetGeometry(), 0);
    EXPECT_EQ(instrument->GetStatus(), 0);
    EXPECT_FALSE(instrument->CanChangePhysicalFilter());
    EXPECT_EQ(instrument->CreateTunevia(), nullptr);
    EXPECT_EQ(instrument->CreateScan(), nullptr);

    sim->Line().ClearRecords();
    Measurement().Calibrate();
    EXPECT_EQ(Received(), "CR\r");
    EXPECT_EQ(boxes, 1);
}

TEST_F(OrvanaInstrumentTest, T72InitialisesItsParametersAndCalibratesInTwoSteps) {
    Start(orvanasim::T72());
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Received(), "\r\rTR\r0107CF\rSV\r0004CF\r0005CF\r0107CF\r0108CF\r010BCF\r000CCF\r0441CF\r00SN\r");
    sim->Line().ClearRecords();
    Measurement().Calibrate();
    EXPECT_EQ(Received(), "CR\r00CR\r");
    EXPECT_EQ(boxes, 2);
}

TEST_F(OrvanaInstrumentTest, RefusedCalibrationStepsRaiseTheirCodes) {
    StartConnected(orvanasim::T72());
    sim->SetReply("CR", "<07>\r\n");
    EXPECT_EQ(ErrorCode([&] { Measurement().Calibrate(); }), 0);
    EXPECT_EQ(Received(), "CR\r") << "no second step after a refused first";
    sim->ClearReply("CR");
    sim->SetReply("00CR", "<05>\r\n");
    EXPECT_EQ(ErrorCode([&] { Measurement().Calibrate(); }), 5);
}

TEST_F(OrvanaInstrumentTest, T42SpectrumFillsThe36Bands) {
    StartConnected(orvanasim::T42());
    std::array<double, 31> values {};
    for (size_t i = 0; i < values.size(); ++i) values[i] = 10.0 + static_cast<double>(i);
    sim->SetSpectrum(values);
    Measurement().TriggerMeasurement();
    EXPECT_EQ(Received(), "RM\r03TS\r");
    Spectrum spectrum = Measurement().GetLastMesurement();
    for (int nm = 380; nm <= 730; nm += 10) {
        int band = std::clamp(nm, 400, 700);
        EXPECT_FLOAT_EQ(spectrum.AtWavelength(nm), static_cast<float>((10 + (band - 400) / 10) / 100.0)) << nm;
    }
    EXPECT_EQ(spectrum.GetPhysicalConditions().GetFilter().GetType(), 1);
}

TEST_F(OrvanaInstrumentTest, T42MultiLineSpectrum) {
    Model model = orvanasim::T42();
    model.multiLineSpectrum = true;
    StartConnected(model);
    std::array<double, 31> values {};
    values.fill(12.5);
    sim->SetSpectrum(values);
    Measurement().TriggerMeasurement();
    const Spectrum spectrum = Measurement().GetLastMesurement();
    for (float value : spectrum.GetValues()) EXPECT_FLOAT_EQ(value, 0.125f);
}

TEST_F(OrvanaInstrumentTest, UnreadableSpectraRaiseMeasurementErrors) {
    StartConnected(orvanasim::T42());
    Spectrum before = Measurement().GetLastMesurement();
    sim->SetReply("03TS", "garbage\r\n<00>\r\n");
    EXPECT_EQ(ErrorCode([&] { Measurement().TriggerMeasurement(); }), 1);
    EXPECT_EQ(Measurement().GetLastMesurement(), before);
}

TEST_F(OrvanaInstrumentTest, T72SpectrumFields) {
    StartConnected(orvanasim::T72());
    std::string commas;
    for (int i = 0; i < 31; ++i) commas += " 12,50";
    sim->SetReply("04GF", "<00>\r\nSPECTRUM\r\n400-700\r\n" + commas + "\r\n<00>\r\n");
    Measurement().TriggerMeasurement();
    EXPECT_EQ(Received(), "RM\r04GF\r");
    const Spectrum spectrum = Measurement().GetLastMesurement();
    for (float value : spectrum.GetValues()) EXPECT_FLOAT_EQ(value, 0.125f);

    Spectrum before = Measurement().GetLastMesurement();
    sim->SetReply("04GF", "<00>\r\nSPECTRUM\r\n400-700\r\n" + commas.substr(6) + "\r\n<00>\r\n");
    EXPECT_EQ(ErrorCode([&] { Measurement().TriggerMeasurement(); }), 1);
    EXPECT_EQ(Measurement().GetLastMesurement(), before);
}

TEST_F(OrvanaInstrumentTest, SphereAsksForTheSpecularState) {
    StartConnected(orvanasim::QS21());
    EXPECT_EQ(instrument->GetGeometry(), 1);
    Measurement().TriggerMeasurement();
    EXPECT_EQ(Received(), "RM\r23CF\r104GF\r");
    EXPECT_EQ(Measurement().GetLastMesurement().GetPhysicalConditions().GetFilter().GetType(), 8);

    sim->Line().ClearRecords();
    EXPECT_TRUE(Measurement().SetSpecularExcluded(0));
    Measurement().TriggerMeasurement();
    EXPECT_EQ(Received(), "0023CF\rRM\r23CF\r004GF\r");
    EXPECT_EQ(Measurement().IsSpecularExcluded(), 0);
    EXPECT_EQ(Measurement().GetLastMesurement().GetPhysicalConditions().GetFilter().GetType(), 7);
    EXPECT_EQ(instrument->GetTargetStandard(Spectrum()), 2);
    EXPECT_EQ(instrument->GetSourceStandard(Spectrum()), 2);
}

TEST_F(OrvanaInstrumentTest, FortyFiveZeroSpecularNeedsNoTraffic) {
    StartConnected(orvanasim::T72());
    EXPECT_TRUE(Measurement().SetSpecularExcluded(1));
    EXPECT_FALSE(Measurement().SetSpecularExcluded(0));
    EXPECT_EQ(Measurement().IsSpecularExcluded(), 1);
    EXPECT_EQ(Received(), "");
    EXPECT_TRUE(Measurement().SetTransmission(0));
    EXPECT_FALSE(Measurement().SetTransmission(1));
}

TEST_F(OrvanaInstrumentTest, MeasurementTakenAtTheInstrument) {
    StartConnected(orvanasim::T42());
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());
    sim->PressButton();
    ASSERT_TRUE(sim->Line().WaitSent(1000));
    bool available = false;
    for (int i = 0; i < 20 && !available; ++i) available = Measurement().IsMeasurementAvailable();
    EXPECT_TRUE(available);
    EXPECT_EQ(Received(), "03TS\r");
    EXPECT_FLOAT_EQ(Measurement().GetLastMesurement().AtWavelength(400), 0.10f);
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());
}

// One press at the instrument is one measurement, whatever form the spectrum
// comes in: the status line after the spectrum is not a second press.
TEST_F(OrvanaInstrumentTest, OnePressGivesOneMeasurement) {
    Model multiLine = orvanasim::T42();
    multiLine.multiLineSpectrum = true;
    Model bare = orvanasim::T72();
    bare.t72LeadingStatus = false;
    const std::pair<const char*, Model> cases[] = {
        {"T42 one line", orvanasim::T42()}, {"T42 several lines", multiLine}, {"T72", orvanasim::T72()},
        {"T72 without leading status", bare}, {"QS21", orvanasim::QS21()},
    };
    for (const auto& [name, model] : cases) {
        StartConnected(model);
        sim->PressButton();
        ASSERT_TRUE(sim->Line().WaitSent(1000)) << name;
        int found = 0;
        for (int poll = 0; poll < 10; ++poll) found += Measurement().IsMeasurementAvailable() ? 1 : 0;
        EXPECT_EQ(found, 1) << name;
        EXPECT_FLOAT_EQ(Measurement().GetLastMesurement().AtWavelength(700), 0.40f) << name;
        sim->Stop();
        instrument.reset();
    }
}

TEST_F(OrvanaInstrumentTest, SpecularExchangesLeaveNoStatusLineBehind) {
    StartConnected(orvanasim::QS21());
    EXPECT_TRUE(Measurement().SetSpecularExcluded(0));
    for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(Measurement().IsMeasurementAvailable()) << poll;
    EXPECT_EQ(Measurement().IsSpecularExcluded(), 0);
    for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(Measurement().IsMeasurementAvailable()) << poll;
    EXPECT_EQ(Received(), "0023CF\r23CF\r") << "no spectrum was asked for";
}

// A status line whose pieces straddle two polls still counts once.
TEST_F(OrvanaInstrumentTest, PressSplitAcrossPolls) {
    StartConnected(orvanasim::T42());
    sim->Line().Send(sim::Reply {{"\n<0", 0}});
    ASSERT_TRUE(sim->Line().WaitSent(1000));
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());
    sim->Line().Send("0>\r\n");
    ASSERT_TRUE(sim->Line().WaitSent(1000));
    EXPECT_TRUE(Measurement().IsMeasurementAvailable());
    EXPECT_EQ(Received(), "03TS\r");
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());

    // What a command's reply leaves unfinished goes with the next command.
    sim->Line().Send("<0");
    ASSERT_TRUE(sim->Line().WaitSent(1000));
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());
    EXPECT_EQ(instrument->GetSerialNumber(), "4200123");
    sim->Line().Send("0>\r\n");
    ASSERT_TRUE(sim->Line().WaitSent(1000));
    EXPECT_FALSE(Measurement().IsMeasurementAvailable());
}

// A press whose status line is already waiting when a command goes out (the
// connection probe, a client's question, a setting) is not cleared away with
// the rest of the input: the next poll finds it, once.
TEST_F(OrvanaInstrumentTest, PressWaitingBeforeACommandIsKept) {
    const std::pair<const char*, std::function<void(OrvanaInstrument&)>> commands[] = {
        {"probe", [](OrvanaInstrument& i) { EXPECT_TRUE(i.IsConnected()); }},
        {"serial number", [](OrvanaInstrument& i) { EXPECT_FALSE(i.GetSerialNumber().empty()); }},
        {"measuring condition", [](OrvanaInstrument& i) { i.GetMeasurement().GetMeasuringCondition(); }},
        {"measure at device", [](OrvanaInstrument& i) { i.SetMeasureAtDevice(true); }},
    };
    for (const Model& model : {orvanasim::T42(), orvanasim::QS21()}) {
        StartConnected(model);
        for (const auto& [name, command] : commands) {
            sim->PressButton();
            ASSERT_TRUE(sim->Line().WaitSent(1000));
            command(*instrument);
            int found = 0;
            for (int poll = 0; poll < 3; ++poll) found += Measurement().IsMeasurementAvailable() ? 1 : 0;
            EXPECT_EQ(found, 1) << model.info << ", " << name;
            EXPECT_FLOAT_EQ(Measurement().GetLastMesurement().AtWavelength(700), 0.40f) << model.info << ", " << name;
        }
        sim->Stop();
        instrument.reset();
    }
}

// A press whose status line comes after a command went out and before its
// reply stands in front of the reply's lines: the reply is still read whole,
// and the next poll finds the press, once.
TEST_F(OrvanaInstrumentTest, PressBetweenACommandAndItsReplyIsKept) {
    StartConnected(orvanasim::T42());
    const std::pair<const char*, std::string> replies[] = {{"00SN", "4200123"}, {"12XD", "X12"}};
    for (const auto& [command, value] : replies) {
        sim->SetReply(command, "<00>\r\n" + value + "\r\n<00>\r\n");
        EXPECT_EQ(std::string(command) == "00SN" ? instrument->GetSerialNumber() : instrument->GetCalibrationTileSerialNr(),
                  value);
        int found = 0;
        for (int poll = 0; poll < 3; ++poll) found += Measurement().IsMeasurementAvailable() ? 1 : 0;
        EXPECT_EQ(found, 1) << command;
        EXPECT_FLOAT_EQ(Measurement().GetLastMesurement().AtWavelength(700), 0.40f) << command;
    }
    // A refused command's status line alone is no press.
    sim->SetReply("00SN", "<01>\r\n");
    EXPECT_EQ(instrument->GetSerialNumber(), "");
    for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(Measurement().IsMeasurementAvailable()) << poll;
}

// A press whose status line arrives while the port reads for something else
// is kept for the next poll, once, and the command is still answered: behind
// the reply, where the drain after a one-line exchange reads it; in two
// pieces, the first read by that drain, or waiting when the next command
// clears the input; in front of the reply.
TEST_F(OrvanaInstrumentTest, PressAmongTheLinesOfAnExchangeIsKept) {
    const struct {
        const char* where;
        std::string before, inFront, behind, after;
    } presses[] = {
        {"behind the reply", "", "", "<00>\r\n", ""},
        {"in two pieces behind the reply", "", "", "<0", "0>\r\n"},
        {"in two pieces, the first cleared by the command", "<0", "0>\r\n", "", ""},
        {"in front of the reply", "", "<00>\r\n", "", ""},
    };
    const struct {
        const char* command;
        std::string data, answer;
        std::function<std::string(OrvanaInstrument&)> ask;
    } exchanges[] = {
        {"23CF", "00", "0", [](OrvanaInstrument& i) { return std::to_string(i.GetMeasurement().IsSpecularExcluded()); }},
        {"00SN", "2100999", "2100999", [](OrvanaInstrument& i) { return i.GetSerialNumber(); }},
    };
    StartConnected(orvanasim::QS21());
    for (const auto& exchange : exchanges) {
        for (const auto& press : presses) {
            SCOPED_TRACE(std::string(exchange.command) + ", " + press.where);
            sim->SetReply(exchange.command, press.inFront + exchange.data + "\r\n<00>\r\n" + press.behind);
            if (!press.before.empty()) {
                sim->Line().Send(press.before);
                ASSERT_TRUE(sim->Line().WaitSent(1000));
            }
            EXPECT_EQ(exchange.ask(*instrument), exchange.answer);
            // The spectrum request asks for the specular state again.
            sim->ClearReply(exchange.command);
            if (!press.after.empty()) sim->Line().Send(press.after);
            ASSERT_TRUE(sim->Line().WaitSent(1000));
            EXPECT_EQ(PressesFound(), 1);
        }
    }
}

// A press right behind the spectrum a trigger read came after that spectrum:
// found by the drains that follow it, whole or with the first piece of its
// status line, it is a measurement of its own.
TEST_F(OrvanaInstrumentTest, PressBehindATriggeredSpectrumIsKept) {
    std::string t42Line, t72Line;
    for (int band = 0; band < 31; ++band) {
        t42Line += (band ? " " : "") + std::string("12.50");
        t72Line += " 12.50";
    }
    const struct {
        Model model;
        const char* command;
        std::string reply;
    } spectra[] = {
        {orvanasim::T42(), "03TS", t42Line + "\r\n<00>\r\n"},
        {orvanasim::T72(), "04GF", "<00>\r\nSPECTRUM\r\n400-700\r\n" + t72Line + "\r\n<00>\r\n"},
    };
    const std::pair<std::string, std::string> presses[] = {{"<00>\r\n", ""}, {"<0", "0>\r\n"}};
    for (const auto& spectrum : spectra) {
        StartConnected(spectrum.model);
        for (const auto& [behind, after] : presses) {
            SCOPED_TRACE(spectrum.model.info + ", " + behind);
            sim->SetReply(spectrum.command, spectrum.reply + behind);
            Measurement().TriggerMeasurement();
            EXPECT_FLOAT_EQ(Measurement().GetLastMesurement().AtWavelength(700), 0.125f);
            sim->ClearReply(spectrum.command);
            if (!after.empty()) sim->Line().Send(after);
            ASSERT_TRUE(sim->Line().WaitSent(1000));
            EXPECT_EQ(PressesFound(), 1);
            EXPECT_FLOAT_EQ(Measurement().GetLastMesurement().AtWavelength(700), 0.40f);
        }
        sim->Stop();
        instrument.reset();
    }
}

// Status lines that only look like a press are cleared away as before: the
// end of a reply that came too late, a status line the trigger left behind
// for the spectrum request, and what waited before the connection.
TEST_F(OrvanaInstrumentTest, LeftoverStatusLinesAreNoPress) {
    StartConnected(orvanasim::T42());
    sim->Line().Send("4200123\r\n<00>\r\n");
    ASSERT_TRUE(sim->Line().WaitSent(1000));
    EXPECT_TRUE(instrument->IsConnected());
    EXPECT_EQ(PressesFound(), 0) << "late reply";

    sim->SetReply("RM", "<00>\r\n<00>\r\n");
    Measurement().TriggerMeasurement();
    EXPECT_EQ(PressesFound(), 0) << "trigger";
    EXPECT_EQ(Received(), "\rRM\r03TS\r");
    sim->Stop();
    instrument.reset();

    Start(orvanasim::T42());
    sim->PressButton();
    ASSERT_TRUE(sim->Line().WaitSent(1000));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(PressesFound(), 0) << "before the connection";
}

// A status line that a command still owes when it gave up comes later: it
// is that command's answer, whether the next command clears it away or a
// poll reads it, and so is a status line after a data line. A press after
// them still counts once.
TEST_F(OrvanaInstrumentTest, LateStatusLinesOfTimedOutCommandsAreNoPress) {
    StartConnected(orvanasim::T42());
    sim->AnswerLate("", 1300, false);
    EXPECT_FALSE(instrument->IsConnected());
    ASSERT_TRUE(sim->Line().WaitSent(3000));
    EXPECT_EQ(instrument->GetSerialNumber(), "4200123") << "the next command clears the late answer away";
    EXPECT_EQ(PressesFound(), 0) << "late probe answer, cleared by a command";

    sim->AnswerLate("", 1300, false);
    EXPECT_FALSE(instrument->IsConnected());
    ASSERT_TRUE(sim->Line().WaitSent(3000));
    EXPECT_EQ(PressesFound(), 0) << "late probe answer, read by the poll";

    sim->AnswerLate("00SN", 800, true);
    EXPECT_EQ(instrument->GetSerialNumber(), "");
    ASSERT_TRUE(sim->Line().WaitSent(3000));
    EXPECT_EQ(PressesFound(), 0) << "late status after a data line";

    sim->PressButton();
    ASSERT_TRUE(sim->Line().WaitSent(1000));
    EXPECT_EQ(PressesFound(), 1);
}

// A reply that a command still owes when it gave up is owed for a while
// only, since the instrument may never send it: a status line that comes
// within that time is taken for its late end, one that comes later is a
// press. The same holds for the status line a data line still owes.
TEST_F(OrvanaInstrumentTest, OwedReplyLapsesAfterItsTimeOut) {
    const std::pair<const char*, std::function<void()>> unanswered[] = {
        {"probe", [&] {
             sim->DropReply("");
             EXPECT_FALSE(instrument->IsConnected());
         }},
        {"data line without status", [&] {
             sim->SetReply("00SN", "4200123\r\n");
             EXPECT_EQ(instrument->GetSerialNumber(), "");
         }},
    };
    const uint32_t bound = OrvanaSerialPort::kOwedAfterTimeOutMs;
    StartConnected(orvanasim::T42());
    FreezeTicks();
    for (const auto& [name, exchange] : unanswered) {
        for (const auto& [later, presses] : {std::pair {bound - 100, 0}, std::pair {bound + 100, 1}}) {
            exchange();
            ticks += later;
            sim->PressButton();
            ASSERT_TRUE(sim->Line().WaitSent(1000));
            EXPECT_EQ(PressesFound(), presses) << name << ", " << later << " ms after the time-out";
        }
        sim->ClearReply("00SN");
    }
}

// A T72 spectrum request that fails forgets a press remembered meanwhile (a
// status line the trigger left behind looks like one), as a successful one
// does: the next poll finds nothing.
TEST_F(OrvanaInstrumentTest, FailedT72SpectrumForgetsTheRememberedPress) {
    StartConnected(orvanasim::T72());
    sim->SetReply("RM", "<00>\r\n<00>\r\n");
    sim->AnswerLate("04GF", 4500, false);
    EXPECT_EQ(ErrorCode([&] { Measurement().TriggerMeasurement(); }), 1);
    ASSERT_TRUE(sim->Line().WaitSent(3000));
    int found = 0;
    for (int poll = 0; poll < 10; ++poll) found += Measurement().IsMeasurementAvailable() ? 1 : 0;
    EXPECT_EQ(found, 0);
}

// A line that keeps streaming (and adds a few milliseconds to every read, as
// a slow adapter does, so no pause between two bytes looks like the end):
// clearing the input takes what waits and flushes the rest; it does not wait
// for the stream to end, which would hold every command for its length.
TEST_F(OrvanaInstrumentTest, ClearingTheInputDoesNotWaitForAStreamToEnd) {
    UserConfig::Instance().WriteKey("Settings", "AdditionalTimeOut", "20");
    Start(orvanasim::T42());
    OrvanaSerialPort port(ConnectionParameters(0, 9600));
    sim->Stream(4000);  // about 4 s at 9600 baud
    for (int wait = 0; wait < 200 && sim->Line().Sent().size() < 100; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(sim->Line().Sent().size(), 100u) << "the stream runs";
    const auto start = std::chrono::steady_clock::now();
    port.ClearInput();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

// Replies in pieces and late: within the per-character time-outs they are
// read whole; a data line later than 1000 ms, or a band of the multi-line
// form later than 100 ms after the one before, is missing.
TEST_F(OrvanaInstrumentTest, RepliesInPiecesAndLate) {
    Model multiLine = orvanasim::T42();
    multiLine.multiLineSpectrum = true;
    for (const Model& model : {orvanasim::T42(), multiLine, orvanasim::QS21()}) {
        Start(model);
        sim->SetTiming(3, 60);
        ASSERT_TRUE(Connect()) << model.info;
        Measurement().TriggerMeasurement();
        EXPECT_FLOAT_EQ(Measurement().GetLastMesurement().AtWavelength(400), 0.10f) << model.info;
        EXPECT_FLOAT_EQ(Measurement().GetLastMesurement().AtWavelength(700), 0.40f) << model.info;
        sim->Stop();
        instrument.reset();
    }

    StartConnected(multiLine);
    sim->SetTiming(2, 300);
    EXPECT_EQ(ErrorCode([&] { Measurement().TriggerMeasurement(); }), 1);
    sim->SetTiming(1, 1200);
    EXPECT_EQ(instrument->GetSerialNumber(), "");
    EXPECT_EQ(Received(), "RM\r03TS\r00SN\r") << "no status line is waited for";
}

TEST_F(OrvanaInstrumentTest, MeasuringCondition) {
    StartConnected(orvanasim::T72());
    Measurement().SetMeasuringCondition(MeasuringCondition(IllumClass(1, 65), ObserverClass(1), DStdClass(0), {}));
    EXPECT_EQ(Received(), "0316CF\r");
    EXPECT_EQ(sim->Parameter("16"), "03");
    sim->Line().ClearRecords();
    MeasuringCondition condition = Measurement().GetMeasuringCondition();
    EXPECT_EQ(Received(), "16CF\r");
    EXPECT_EQ(condition.GetIlluminant().GetType(), 3);
    EXPECT_EQ(condition.GetObserver().GetType(), 0);
    EXPECT_EQ(condition.GetDensityStandard().GetType(), 2);
    EXPECT_EQ(condition.GetPhysicalConditions().GetFilter().GetType(), 1);
    EXPECT_EQ(condition.GetPhysicalConditions().GetWhiteBase().GetType(), 1);
}

TEST_F(OrvanaInstrumentTest, UserSettingsAskForTheMountedFilter) {
    WriteConfiguration("<Instrument Type=\"T42\"><Geometry>45/0</Geometry><Protocol>T42</Protocol>"
                       "<CanChangePhysicalFilter>true</CanChangePhysicalFilter></Instrument>");
    StartConnected(orvanasim::T42());
    ASSERT_TRUE(instrument->CanChangePhysicalFilter());
    sim->Line().ClearRecords();
    instrument->ApplyUserSettings();
    EXPECT_EQ(filter->presets, std::vector<int>{0});
    EXPECT_EQ(Received(), "SV\r0020CF\r");
    EXPECT_EQ(Measurement().GetFilter(), 3);
    EXPECT_EQ(Measurement().GetFilterList(), std::vector<int>{3});
    EXPECT_TRUE(Measurement().SetFilter(3));
    EXPECT_FALSE(Measurement().SetFilter(0));
    EXPECT_EQ(sandbox.ReadUserKey("Orvana-4200123", "PhysicalFilter"), ActualFilterClass::Name(5));
    EXPECT_EQ(sandbox.ReadUserKey("Orvana-4200123", "MeasureAtDevice"), "1");

    // The spectrum carries the mounted filter.
    Measurement().TriggerMeasurement();
    EXPECT_EQ(Measurement().GetLastMesurement().GetPhysicalConditions().GetFilter().GetType(), 5);

    // Not asked once the user said so; the stored filter holds.
    WriteAskForFilter(instrument->GetDeviceId(), false);
    WriteMeasureAtDevice(instrument->GetDeviceId(), false);
    sim->Line().ClearRecords();
    instrument->ApplyUserSettings();
    EXPECT_EQ(filter->presets.size(), 1u);
    EXPECT_EQ(Measurement().GetFilter(), 3);
    EXPECT_EQ(Received(), "SV\r0120CF\r");
}

TEST_F(OrvanaInstrumentTest, UnknownStoredFilterKeepsTheConfiguredOne) {
    StartConnected(orvanasim::T42());
    UserConfig::Instance().WriteKey("Orvana-4200123", "PhysicalFilter", ActualFilterClass::Name(4));
    instrument->ApplyUserSettings();
    EXPECT_EQ(Received(), "SV\r0020CF\r") << "the measure-at-device command still goes out";
    EXPECT_EQ(Measurement().GetFilter(), 0);
    EXPECT_EQ(sandbox.ReadUserKey("Orvana-4200123", "PhysicalFilter"), ActualFilterClass::Name(1));
    std::vector<std::string> log = sandbox.LogLines("Orvana");
    EXPECT_NE(std::find(log.begin(), log.end(), "Unknown stored PhysicalFilter; keeps filter index 0"), log.end());
}

TEST_F(OrvanaInstrumentTest, MeasureAtDeviceCommandAndSetting) {
    StartConnected(orvanasim::T72());
    instrument->SetMeasureAtDevice(true);
    EXPECT_EQ(Received(), "0020CF\r");
    EXPECT_EQ(sandbox.ReadUserKey("Orvana-7200456", "MeasureAtDevice"), "1");
    sim->Line().ClearRecords();
    instrument->SetMeasureAtDevice(false);
    EXPECT_EQ(Received(), "0120CF\r");
    EXPECT_EQ(sandbox.ReadUserKey("Orvana-7200456", "MeasureAtDevice"), "0");

    // The instrument's button then does nothing.
    auto pressed = [&] {
        sim->PressButton();
        EXPECT_TRUE(sim->Line().WaitSent(1000));
        bool found = false;
        for (int poll = 0; poll < 5; ++poll) found = Measurement().IsMeasurementAvailable() || found;
        return found;
    };
    EXPECT_FALSE(pressed());
    instrument->SetMeasureAtDevice(true);
    EXPECT_TRUE(pressed());
}

TEST_F(OrvanaInstrumentTest, SourceStandardFollowsTheCalibrationTile) {
    struct Case {
        Model model;
        const char* tile;
        int standard;
    };
    Model t81 = orvanasim::T72();
    t81.info = "ORVANA T81 V1.00";
    const Case cases[] = {
        {orvanasim::T72(), "19999", 0}, {orvanasim::T72(), "20000", 2}, {orvanasim::T42(), "69999", 0},
        {orvanasim::T42(), "70000", 2}, {t81, "99999", 0},
    };
    WriteConfiguration("<Instrument Type=\"T81\"><Geometry>Sphere</Geometry><Protocol>RCI</Protocol></Instrument>"
                       "<Instrument Type=\"T72\"><Geometry>45/0</Geometry><Protocol>RCI</Protocol></Instrument>"
                       "<Instrument Type=\"T42\"><Geometry>45/0</Geometry><Protocol>T42</Protocol></Instrument>");
    for (const Case& c : cases) {
        StartConnected(c.model);
        sim->SetReply("12XD", std::string(c.tile) + "\r\n<00>\r\n");
        EXPECT_EQ(instrument->GetSourceStandard(Spectrum()), c.standard) << c.model.info << " " << c.tile;
        EXPECT_EQ(instrument->GetTargetStandard(Spectrum()), 0);
        sim->Stop();
        instrument.reset();
    }
    StartConnected(orvanasim::T72());
    sim->SetReply("12XD", "X12\r\n<00>\r\n");
    EXPECT_EQ(ErrorCode([&] { instrument->GetSourceStandard(Spectrum()); }), 6);
}

TEST_F(OrvanaInstrumentTest, StatusTokenDecidesTheReply) {
    StartConnected(orvanasim::T42());
    sim->SetReply("00SN", "4200123\r\n<01>\r\n");
    EXPECT_EQ(instrument->GetSerialNumber(), "");
    sim->SetReply("00SN", "\n4200123\r\n\n<00>\r\n");
    EXPECT_EQ(instrument->GetSerialNumber(), "4200123");
    sim->SetReply("SV", "ORVANA T42\r\n<00>\r\n");
    EXPECT_EQ(instrument->GetDeviceName(), "");
    EXPECT_EQ(instrument->GetFirmwareVersion(), "");
    EXPECT_EQ(ErrorCode([&] { instrument->LookUpDeviceConfiguration(); }), 4);
}

TEST_F(OrvanaInstrumentTest, ConnectionFailures) {
    struct Case {
        const char* name;
        std::function<void(orvanasim::OrvanaSimulator&)> play;
        const char* received;
    };
    const Case cases[] = {
        {"silent", [](orvanasim::OrvanaSimulator& s) { s.SetSilent(true); }, "\r"},
        {"garbage", [](orvanasim::OrvanaSimulator& s) { s.SetReply("", "?%&garbage\r\n"); }, "\r"},
        {"two-word name", [](orvanasim::OrvanaSimulator& s) { s.SetReply("SV", "ORVANA T42\r\n<00>\r\n"); },
         "\r\rTR\r0107CF\rSV\r"},
        {"unconfigured model", [](orvanasim::OrvanaSimulator& s) { s.SetReply("SV", "ORVANA T99 V1.0\r\n<00>\r\n"); },
         "\r\rTR\r0107CF\rSV\r"},
    };
    for (const Case& c : cases) {
        Start(orvanasim::T42());
        c.play(*sim);
        EXPECT_FALSE(Connect()) << c.name;
        EXPECT_EQ(Received(), c.received) << c.name;
        EXPECT_EQ(instrument->GetStatus(), 2) << c.name;
        EXPECT_EQ(ErrorCode([&] { instrument->GetMeasurement(); }), 4) << c.name;
        sim->Stop();
        instrument.reset();
    }

    // The instrument answers the first probe and then falls silent: no
    // measurement object, so no connection.
    Start(orvanasim::T42());
    int probes = 0;
    sim->Line().SetLineHandler('\r', [&probes](const std::string&) {
        return sim::Say(++probes == 1 ? "<00>\r\n" : "");
    });
    EXPECT_FALSE(Connect());
    EXPECT_EQ(Received(), "\r\r");
    EXPECT_EQ(instrument->GetDeviceId(), "");
    EXPECT_EQ(ErrorCode([&] { instrument->GetMeasurement(); }), 4);
    sim->Stop();
    instrument.reset();

    UserConfig::Instance().WriteKey("SerialDevices", "COM1", sandbox.Dir().File("no-such-port"));
    OrvanaInstrument unopenable;
    EXPECT_FALSE(unopenable.Connect(ConnectionParameters(0, 9600), {}));
}

TEST_F(OrvanaInstrumentTest, HangUpAndDisconnect) {
    StartConnected(orvanasim::T42());
    ConnectionParameters used(0, 19200);
    ASSERT_TRUE(instrument->Connect(used, {}));
    EXPECT_EQ(sim->Line().GetLineSettings().baud, 19200);
    sim->HangUp();
    EXPECT_FALSE(instrument->IsConnected());
    EXPECT_EQ(instrument->GetStatus(), 2);
    EXPECT_EQ(instrument->GetSerialNumber(), "");
    instrument->Disconnect();
    EXPECT_EQ(instrument->GetDeviceId(), "");
    EXPECT_EQ(instrument->GetConnectionParameters().GetBaudRates(), std::vector<unsigned>{19200});
    EXPECT_FALSE(instrument->IsConnected());
}

}  // namespace
