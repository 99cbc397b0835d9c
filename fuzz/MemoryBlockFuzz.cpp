// A post office data block read field by field, in an order the input picks:
// the first bytes say which types to read, the rest is the block.
#include <string>

#include "FuzzTarget.h"
#include "MyMemoryBlock.h"

VIREON_FUZZ_TARGET(memory_block) {
    if (size == 0) return 0;
    const size_t plan = std::min<size_t>(data[0] % 16, size - 1);
    MyMemoryBlock block(data + 1 + plan, size - 1 - plan);
    for (size_t i = 0; i < plan || i == 0; ++i) {
        switch ((plan ? data[1 + i] : 0) % 10) {
            case 0: { std::string s; block >> s; break; }
            case 1: { char v; block >> v; break; }
            case 2: { unsigned char v; block >> v; break; }
            case 3: { short v; block >> v; break; }
            case 4: { unsigned short v; block >> v; break; }
            case 5: { int v; block >> v; break; }
            case 6: { long v; block >> v; break; }
            case 7: { float v; block >> v; break; }
            case 8: { block.GetText(); break; }
            default: { uint8_t raw[7]; block.Get(raw, sizeof raw); }
        }
    }
    return 0;
}
