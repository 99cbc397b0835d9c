// A library that is not the profiling component: one of its calls is missing.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int TuneviaIsInstrumentProfiled(int16_t* profiled) {
    *profiled = 1;
    return 0;
}
