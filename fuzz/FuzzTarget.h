#pragma once
// One entry point per fuzz target. Built with libFuzzer (VIREON_LIBFUZZER)
// the macro defines LLVMFuzzerTestOneInput; in the normal build it registers
// the function under its name, so the replay test feeds the kept inputs to
// the very same code.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

inline std::map<std::string, Entry>& Targets() {
    static std::map<std::string, Entry> targets;
    return targets;
}

inline bool Register(const char* name, Entry entry) {
    Targets()[name] = entry;
    return true;
}

}  // namespace fuzz

#ifdef VIREON_LIBFUZZER
#define VIREON_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define VIREON_FUZZ_TARGET(name)                                                  \
    static int FuzzOne_##name(const uint8_t* data, size_t size);                  \
    [[maybe_unused]] static const bool gRegistered_##name = fuzz::Register(#name, FuzzOne_##name); \
    static int FuzzOne_##name(const uint8_t* data, size_t size)
#endif
