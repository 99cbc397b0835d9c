// Measurement and parameter commands: calibration, trigger, spectra, the
// measurement status, the measuring condition and mode, relayed commands.
#include <cstring>
#include <gtest/gtest.h>

#include "Language.h"
#include "QMTTestBench.h"
#include "TimeoutGuard.h"

using namespace qmttest;

namespace {

using Spectro = Connected<>;

// The box text is expected with seven blanks on either side of the message.
std::string Framed(const std::string& text) { return "       " + text + "       "; }

TEST(QMTMeasure, ExecutionCommandsAndTheirErrors) {
    // The text segment is indexed by the error code itself, so errors[0x21] is the message for
    // code 0x21.
    TextSegment errors("ErrorTypeTexte");
    struct Case {
        const char* name;
        std::function<bool(QMTxx&)> run;
        uint8_t error;
        bool ok;
        int box;        // the error text shown, -1 none
        int lastError;  // afterwards
        const char* frame;
    };
    // Some codes count as success for one command: 0x13 for the calibration and 0x34 for 0x22. A
    // real error is reported in one of two ways. If it is shown in a box, the last error is 0
    // afterwards; with false as the third argument of Command22 no box appears and the code, here
    // 0x35, stays for the caller to fetch with GetLastError().
    const Case cases[] = {
        {"calibration", [](QMTxx& d) { return d.Calibrate(); }, 0, true, -1, 0, ";21"},
        {"calibration not needed", [](QMTxx& d) { return d.Calibrate(); }, 0x13, true, -1, 0, ";21"},
        {"calibration error", [](QMTxx& d) { return d.Calibrate(); }, 0x21, false, 0x21, 0, ";21"},
        {"trigger", [](QMTxx& d) { return d.TriggerMeasurement(); }, 0, true, -1, 0, ";20"},
        {"trigger error", [](QMTxx& d) { return d.TriggerMeasurement(); }, 0x21, false, 0x21, 0, ";20"},
        {"0x22 accepts 0x34", [](QMTxx& d) { return d.Command22(1, 2, true); }, 0x34, true, -1, 0, ";220102"},
        {"0x22 error", [](QMTxx& d) { return d.Command22(1, 2, true); }, 0x35, false, 0x35, 0, ";220102"},
        {"0x22 error unshown", [](QMTxx& d) { return d.Command22(1, 2, false); }, 0x35, false, -1, 0x35,
         ";220102"},
    };
    for (const Case& c : cases) {
        Spectro con(qmtsim::Spectrophotometer());
        con.instrument.SetExecutionError(c.error);
        EXPECT_EQ(c.run(con.dev), c.ok) << c.name;
        // Exactly one frame, even on an error: an error code is an answer, so the command is not
        // sent again.
        EXPECT_EQ(con.Writes(), std::vector<std::string> {Frame(150, c.frame)}) << c.name;
        if (c.box < 0) {
            EXPECT_TRUE(Boxes::shown.empty()) << c.name;
        } else {
            // Must stop the test on failure, since the next line reads the first box.
            ASSERT_EQ(Boxes::shown.size(), 1u) << c.name;
            EXPECT_EQ(Boxes::shown[0].text, Framed(errors[c.box])) << c.name;
        }
        EXPECT_EQ(con.dev.GetLastError(), c.lastError) << c.name;
    }
}

TEST(QMTMeasure, ExecutionTimeOuts) {
    struct Case {
        const char* name;
        std::function<bool(QMTxx&)> run;
        int current, during;
    };
    // The trigger sets its time-out outright, so 8000 drops to 5000. The other two only raise it
    // to a minimum: the calibration turns 1000 into 20000 but leaves 30000 alone, and 0x22 turns
    // 1000 into 15000.
    const Case cases[] = {
        {"trigger: exactly 5000", [](QMTxx& d) { return d.TriggerMeasurement(); }, 8000, 5000},
        {"calibration: at least 20000", [](QMTxx& d) { return d.Calibrate(); }, 1000, 20000},
        {"calibration: a longer one stays", [](QMTxx& d) { return d.Calibrate(); }, 30000, 30000},
        {"0x22: at least 15000", [](QMTxx& d) { return d.Command22(0, 0, true); }, 1000, 15000},
    };
    for (const Case& c : cases) {
        Spectro con(qmtsim::Spectrophotometer());
        con.dev.SetTimeout(c.current);
        EXPECT_TRUE(c.run(con.dev)) << c.name;
        for (int t : con.bench.readTimeouts) EXPECT_EQ(t, c.during) << c.name;
        // The raised or lowered time-out holds for the one command only; the caller's value comes
        // back.
        EXPECT_EQ(con.dev.GetTimeout(), c.current) << c.name;
    }
}

TEST(QMTMeasure, StateB1IsSwitchedOffAroundExecution) {
    Connected<> densito(qmtsim::Densitometer());
    EXPECT_TRUE(densito.dev.TriggerMeasurement());
    // The densitometer gets the same frame before and after the trigger, whereas the scanning
    // table below is told the state outright, with B10000 before and B10001 after.
    EXPECT_EQ(densito.Writes(), (std::vector<std::string> {Frame(150, ";4DE1"), Frame(150, ";20"),
                                                           Frame(150, ";4DE1")}));
    Connected<> table(qmtsim::ScanningTable());
    EXPECT_TRUE(table.dev.Calibrate());
    EXPECT_EQ(table.Writes(), (std::vector<std::string> {Frame(0, ";B10000"), Frame(0, ";21"), Frame(0, ";B10001")}));
    // State B1 must be on again at the end, or the execution would have changed the table's
    // setting for good.
    EXPECT_EQ(table.instrument.StateB1(), 1);
}

TEST(QMTMeasure, AMeasurementAtTheInstrumentAndItsSpectrum) {
    Spectro con(qmtsim::Spectrophotometer());
    int first = -1, second = -1;
    EXPECT_TRUE(con.dev.ReadMeasurementStatus(&first, &second));
    EXPECT_EQ(first, 0);

    con.instrument.TakeMeasurement();
    EXPECT_TRUE(con.dev.ReadMeasurementStatus(&first, &second));
    EXPECT_EQ(first, 1);
    EXPECT_TRUE(con.dev.ReadMeasurementStatus(&first, &second));
    EXPECT_EQ(first, 0);  // reading the status takes the notice

    float spectrum[36];
    uint8_t flag = 0;
    con.bench.Clear();
    EXPECT_TRUE(con.dev.ReadSpectrum(9, 0, spectrum, &flag));
    EXPECT_EQ(con.Writes(), std::vector<std::string> {Frame(150, ";050900")});
    EXPECT_EQ(flag, 1);
    // Compared bit by bit without a tolerance, because the values travel as the bytes of the
    // floats and must not be rounded on the way.
    EXPECT_EQ(std::memcmp(spectrum, con.instrument.Current(), sizeof spectrum), 0);
    for (int t : con.bench.readTimeouts) EXPECT_EQ(t, 3000);
    // The 3000 ms apply to the spectrum only; afterwards the 1000 from before are back.
    EXPECT_EQ(con.dev.GetTimeout(), 1000);
}

TEST(QMTMeasure, SpectrumWithAnotherEchoIsTriedTwicePerWakeStep) {
    Spectro con(qmtsim::Spectrophotometer());
    con.instrument.TakeMeasurement();
    // The echo is 0901 where 0900 was asked for. The rest has the proper length, 36 floats of
    // eight hex digits each, so only the echo can give the reply away as wrong.
    const std::string otherIndex = ":100901" + std::string(36 * 8, '0') + "01" + "0000\r\n";
    con.instrument.QueueReply(otherIndex);
    con.instrument.QueueReply(otherIndex);
    con.dev.SetWakeMode(0);
    float spectrum[36];
    uint8_t flag = 0;
    EXPECT_TRUE(con.dev.ReadSpectrum(9, 0, spectrum, &flag));
    // Both queued replies are used up by the two tries without a preamble. The next wake step,
    // with a preamble of 10, gets the simulator's own answer and succeeds.
    EXPECT_EQ(con.Writes(),
              (std::vector<std::string> {Frame(0, ";050900"), Frame(0, ";050900"), Frame(10, ";050900")}));

    // Silence: the time-out ends the step's tries with the long preamble, then gives up.
    con.bench.Clear();
    // The read before has moved on to a higher wake step, so the start without a preamble has to
    // be set again.
    con.dev.SetWakeMode(0);
    con.instrument.QueueReply("");
    con.instrument.QueueReply("");
    // Filled with values other than zero, so that the zeros checked below can only come from the
    // failed read.
    std::fill(spectrum, spectrum + 36, 1.0f);
    flag = 7;
    EXPECT_FALSE(con.dev.ReadSpectrum(9, 0, spectrum, &flag));
    // Unlike a wrong echo, silence skips the second try of the step and the steps between: 0 is
    // followed at once by 150.
    EXPECT_EQ(con.Writes(), (std::vector<std::string> {Frame(0, ";050900"), Frame(150, ";050900")}));
    EXPECT_EQ(flag, 0);  // a failed read leaves no stale values behind
    for (float v : spectrum) EXPECT_EQ(v, 0.0f);
}

TEST(QMTMeasure, MeasuringParameters) {
    Spectro con(qmtsim::Spectrophotometer());
    EXPECT_TRUE(con.dev.SetParameters(2, 1, 3, 4));
    uint8_t p[5] = {};
    EXPECT_TRUE(con.dev.ParameterRequest(&p[0], &p[1], &p[2], &p[3], &p[4]));
    EXPECT_EQ(con.Writes(), (std::vector<std::string> {Frame(150, ";1602010304"), Frame(150, ";00")}));
    // The request returns the four values in the order they were set, 2, 1, 3, 4, followed by a
    // fifth, here 0.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 5), (std::vector<uint8_t> {2, 1, 3, 4, 0}));
    EXPECT_EQ(con.bench.readTimeouts.back(), 3000);

    con.instrument.SetSilent(true);
    // The pattern 0xAA makes sure that the zeros after the failure were written by
    // ParameterRequest.
    std::fill(p, p + 5, 0xAA);
    EXPECT_FALSE(con.dev.ParameterRequest(&p[0], &p[1], &p[2], &p[3], &p[4]));
    EXPECT_EQ(std::vector<uint8_t>(p, p + 5), std::vector<uint8_t>(5, 0));
}

TEST(QMTMeasure, MeasuringModeOnlyForType6) {
    Spectro spectro(qmtsim::Spectrophotometer());
    spectro.dev.SetTimeout(1000);
    EXPECT_TRUE(spectro.dev.SetMeasurementMode(3));
    std::vector<std::string> w = spectro.Writes();
    // At least three frames, so that the first and the last are separate ones with the new
    // initialisation between them.
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], Frame(150, ";"));  // initialised again first
    EXPECT_EQ(w.back(), Frame(150, ";B203"));
    EXPECT_EQ(spectro.bench.readTimeouts.back(), 30000);
    EXPECT_EQ(spectro.dev.GetTimeout(), 1000);

    Connected<> table(qmtsim::ScanningTable());
    // The refusal comes after the new initialisation, since the type is read afresh there; the
    // frames below therefore hold Init's three but no ";B203".
    EXPECT_FALSE(table.dev.SetMeasurementMode(3));
    EXPECT_EQ(table.Writes(), (std::vector<std::string> {Frame(0, ";"), Frame(0, ";2B"), Frame(0, ";B10001")}));
}

TEST(QMTMeasure, RelayedMeasurementData) {
    Spectro con(qmtsim::Spectrophotometer());
    float spectrum[36];
    for (int i = 0; i < 36; ++i) spectrum[i] = 0.5f * i;
    EXPECT_TRUE(con.dev.WriteSpectrum(1, 2, spectrum));
    EXPECT_EQ(con.Writes().back(), Frame(150, ";1A0102" + qmtsim::Hex(qmtsim::FloatBytes(spectrum, 36))));
    float read[36];
    uint8_t flag;
    EXPECT_TRUE(con.dev.ReadSpectrum(9, 0, read, &flag));
    // The spectrum written with 0x1A is what the instrument now returns for the request 9, 0.
    EXPECT_EQ(std::memcmp(read, spectrum, sizeof read), 0);

    const float three[3] = {1.0f, 2.0f, 3.0f};
    EXPECT_TRUE(con.dev.Command1B(4, 5, three));
    EXPECT_EQ(con.Writes().back(), Frame(150, ";1B0405" + qmtsim::Hex(qmtsim::FloatBytes(three, 3))));

    float value = 0;
    EXPECT_TRUE(con.dev.Command50(2, 7, &value, &flag));
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(flag, 7);

    float many[108];
    EXPECT_TRUE(con.dev.Command28(many));
    // Checks the last of the 108 floats, so a reply that is read too short shows up here.
    EXPECT_EQ(many[107], 0.25f * 3);

    uint8_t a = 0, b[4] = {}, c = 0;
    EXPECT_TRUE(con.dev.Command3E(&a, b, &c));
    EXPECT_EQ(a, 1);
    // The reply's six bytes are shared out in order: 1 to the first argument, 2 to 5 to the array
    // and 6 to the last.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t> {2, 3, 4, 5}));
    EXPECT_EQ(c, 6);
}

}  // namespace
