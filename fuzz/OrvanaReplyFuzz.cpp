// The Orvana instruments' reply lines: status (whole or its first
// characters), words, numbers, the multi-line values and the T72 data line.
#include <string>

#include "FuzzTarget.h"
#include "OrvanaProtocol.h"

VIREON_FUZZ_TARGET(orvana_replies) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string line = OrvanaProtocol::StripLine(raw);
    OrvanaProtocol::HasStatusOk(line);
    OrvanaProtocol::IsStatusToken(line);
    OrvanaProtocol::BeginsStatusToken(raw);
    for (const std::string& word : OrvanaProtocol::SplitWords(line, ' ')) OrvanaProtocol::ToNumber(word);
    OrvanaProtocol::SplitWords(raw, ';');
    OrvanaProtocol::NumberMatches(line);
    OrvanaProtocol::MultiLineValue(line);
    OrvanaProtocol::ParseT72DataLine(raw);
    return 0;
}
