// The KV40's replies: a text reply is classified, a binary block decoded to
// raw values and reduced to bands.
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "KV40Protocol.h"

VIREON_FUZZ_TARGET(kv40_replies) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kv40::ClassifyReply(text);
    const std::vector<double> raw = kv40::DecodeRawValues(std::vector<unsigned char>(data, data + size));
    kv40::ReduceToBands(raw);
    return 0;
}
