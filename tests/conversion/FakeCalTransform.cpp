// A stand-in for the calibration-transform library: multiplies every value by
// a factor known per pair of standards and records each call, so that tests
// can see what the server passed.
#include "FakeCalTransform.h"

namespace {
FakeCalTransformCall gLast;
int gCalls = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int OVCalTransform(double* input, int count, int from, int to,
                                                          int polarized, double* output) {
    ++gCalls;
    gLast = {count, from, to, polarized, count > 0 ? input[0] : 0.0};
    for (int i = 0; i < count; ++i) output[i] = input[i] * FakeCalTransformFactor(from, to);
    return FakeCalTransformResult(from, to);
}

__attribute__((visibility("default"))) int FakeCalTransformCalls(FakeCalTransformCall* last) {
    if (last) *last = gLast;
    return gCalls;
}
}
