#pragma once
// The maker's calibration-transform library, a shared library in the program
// folder, loaded by absolute path on first use. It exports one C function:
//
//   extern "C" int OVCalTransform(double* input, int count, int from, int to,
//                                 int polarized, double* output);
//
// which reads count doubles from input and writes count doubles to output,
// converting from standard `from` to standard `to` (polarized: 1 when the
// spectrum was measured through a polarisation filter, else 0).
//
// Without the library (or without the function in it) the transform is the
// identity, and the process log says so once, when the load fails.
#include "String.h"

class CalTransformLibrary {
public:
    static constexpr char FileName[] = "libOVCalTransform.so";
    static constexpr char FunctionName[] = "OVCalTransform";
    using Function = int (*)(double* input, int count, int from, int to, int polarized, double* output);

    // The process-wide library from the program folder, loaded on first use.
    static CalTransformLibrary& Instance();
    // Forgets the process-wide library, so that the next use looks again.
    static void Reset();

    // Loads the library at an absolute path; the code stays loaded for the
    // life of the process.
    explicit CalTransformLibrary(const String& path);

    bool IsLoaded() const { return mFunction != nullptr; }
    // The library's result; without the library the output is a copy of the
    // input and the result 0.
    int Transform(double* input, int count, int from, int to, int polarized, double* output) const;

private:
    Function mFunction = nullptr;
};
