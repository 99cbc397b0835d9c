#pragma once
// What the fake calibration-transform library computes and records.

struct FakeCalTransformCall {
    int count = 0;
    int from = 0;
    int to = 0;
    int polarized = 0;
    double firstInput = 0;
};

inline double FakeCalTransformFactor(int from, int to) { return 10.0 * from + to + 2; }
inline int FakeCalTransformResult(int from, int to) { return 100 + 10 * from + to; }

// Exported by the fake: the number of calls so far and the last call.
using FakeCalTransformCallsFunction = int (*)(FakeCalTransformCall* last);
