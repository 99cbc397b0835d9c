// The QMT reply reader: the instrument's whole output is the input. The
// device identifies, initialises and runs a round of commands whose replies
// carry every field kind (bytes, words, longs, floats, texts, blocks).
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "QMTRound.h"

VIREON_FUZZ_TARGET(qmt_replies) {
    fuzz::Setup();
    fuzz::RunQMTRound(std::make_shared<fuzz::BytePort>(data, size));
    return 0;
}
