/*
 * Turns the command line of a request into a SendArgs and an answer block back into printable
 * lines. ParseSendArgs walks the arguments in order: options first, then the message number, then
 * fields, which AppendField checks and adds to the request block in the order given.
 * ParseDecodeTypes checks the type list while the arguments are parsed, so DecodeAnswer can rely
 * on known type names when it later reads the answer from front to back. The parsers report
 * failure by returning false with a text in error.
 */
#include "SendArgs.h"

#include <charconv>
#include <cstdint>

#include "Numbers.h"

const char* const kSendUsage =
    "usage: vireon-send [--to NAME] [--as NAME] [--timeout MS] [--decode TYPES] NUMBER [FIELD ...]\n"
    "  FIELD: c:N uc:N s:N us:N i:N l:N f:X S:TEXT t:TEXT x:HEX\n"
    "  TYPES: comma-separated c uc s us i l f S t x xN\n";

namespace {

// Decimal, or hexadecimal after 0x; an optional sign in front.
bool ParseInteger(const String& text, long long& value) {
    if (text.empty()) return false;
    size_t pos = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        pos = 1;
    }
    int base = 10;
    // The size test asks for at least one character after 0x, so a bare 0x stays decimal and fails
    // at the x. For -0x10 pos goes from 1 to 3, the magnitude is 16 and the value -16.
    if (text.size() > pos + 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    // Catches a sign with nothing behind it.
    if (pos >= text.size()) return false;
    // Parsed as unsigned because the sign has been taken off already; from_chars then accepts no
    // second minus, so --5 is refused.
    unsigned long long magnitude = 0;
    const char* last = text.data() + text.size();
    auto r = std::from_chars(text.data() + pos, last, magnitude, base);
    if (r.ec != std::errc() || r.ptr != last) return false;
    // Keeps both the cast and the negation below from overflowing. The smallest 64-bit number is
    // refused as well, since its magnitude is one above INT64_MAX.
    if (magnitude > static_cast<unsigned long long>(INT64_MAX)) return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

// value is written before the range is tested, so after false it may hold a number outside lo..hi;
// use it only after true.
bool ParseRanged(const String& text, long long lo, long long hi, long long& value) {
    return ParseInteger(text, value) && value >= lo && value <= hi;
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

String Hex(const uint8_t* data, size_t size) { return MyMemoryBlock(data, size).ToHex(); }

}  // namespace

// Each type checks its value completely before it touches the block, so a refused field leaves the
// block as it was. The split is at the first colon, which lets text contain more of them: S:a:b
// appends a:b.
bool AppendField(const String& field, MyMemoryBlock& block, String& error) {
    size_t colon = field.find(':');
    if (colon == String::npos) {
        error = "field without a type: " + field;
        return false;
    }
    String type = field.substr(0, colon);
    String value = field.substr(colon + 1);
    long long v = 0;
    // Returns false itself, so that a branch can set the message and leave in one statement.
    auto bad = [&] {
        error = "bad value for " + type + ": " + value;
        return false;
    };
    if (type == "c") {
        if (!ParseRanged(value, INT8_MIN, INT8_MAX, v)) return bad();
        block << static_cast<char>(v);
    } else if (type == "uc") {
        if (!ParseRanged(value, 0, UINT8_MAX, v)) return bad();
        block << static_cast<unsigned char>(v);
    } else if (type == "s") {
        if (!ParseRanged(value, INT16_MIN, INT16_MAX, v)) return bad();
        block << static_cast<short>(v);
    } else if (type == "us") {
        if (!ParseRanged(value, 0, UINT16_MAX, v)) return bad();
        block << static_cast<unsigned short>(v);
    } else if (type == "i") {
        if (!ParseRanged(value, INT32_MIN, INT32_MAX, v)) return bad();
        block << static_cast<int>(v);
    } else if (type == "l") {
        // The value must fit in 32 bits, as for i, even on platforms where long has 64.
        if (!ParseRanged(value, INT32_MIN, INT32_MAX, v)) return bad();
        block << static_cast<long>(v);
    } else if (type == "f") {
        float f = 0;
        const char* last = value.data() + value.size();
        // from_chars ignores the locale, so the decimal separator is a point everywhere. 1.5 and
        // 1e3 pass; 1,5 stops at the comma and is refused, and so is a leading plus.
        auto r = std::from_chars(value.data(), last, f);
        if (value.empty() || r.ec != std::errc() || r.ptr != last) return bad();
        block << f;
    } else if (type == "S") {
        block << value;
    } else if (type == "t") {
        // A NUL byte inside the text is refused here, while S takes the value as it is.
        if (value.find('\0') != String::npos) return bad();
        block.PutText(value);
    } else if (type == "x") {
        std::vector<uint8_t> bytes;
        // Holds the first digit of a pair, or -1 between pairs. For 0A ff the digits 0 and 10 give
        // byte 10, the blank is skipped, and 15 and 15 give 255. A blank within a pair, or a
        // single digit left at the end, is an error.
        int high = -1;
        for (char ch : value) {
            if (ch == ' ') {
                if (high >= 0) return bad();
                continue;
            }
            int d = HexDigit(ch);
            if (d < 0) return bad();
            if (high < 0) {
                high = d;
            } else {
                bytes.push_back(static_cast<uint8_t>(high << 4 | d));
                high = -1;
            }
        }
        if (high >= 0) return bad();
        block.Put(bytes.data(), bytes.size());
    } else {
        error = "unknown field type: " + type;
        return false;
    }
    return true;
}

// On failure types holds the entries before the bad one. An empty entry, as in c,,i or an empty
// list, is an error.
bool ParseDecodeTypes(const String& list, std::vector<String>& types, String& error) {
    types.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        String t = list.substr(start, comma == String::npos ? String::npos : comma - start);
        bool known = t == "c" || t == "uc" || t == "s" || t == "us" || t == "i" || t == "l" || t == "f" ||
                     t == "S" || t == "t" || t == "x";
        long long n = 0;
        // ParseRanged would accept a sign, so it is ruled out first. The upper limit of 16777216
        // bounds the buffer that DecodeAnswer allocates for such an entry.
        if (!known && t.size() > 1 && t[0] == 'x' && t[1] != '-' && t[1] != '+' &&
            ParseRanged(t.substr(1), 1, 1 << 24, n))
            known = true;
        if (!known) {
            error = "unknown decode type: \"" + t + "\"";
            return false;
        }
        types.push_back(t);
        if (comma == String::npos) break;
        start = comma + 1;
    }
    return true;
}

// Reading starts at the first byte, wherever the read position stood, and each type continues
// where the one before it stopped. For uc,x2 and the bytes 05 0A FF the lines are 5 and then the
// hex of 0A FF.
bool DecodeAnswer(const std::vector<String>& types, MyMemoryBlock answer, std::vector<String>& lines) {
    answer.SeekRead(0);
    for (const String& t : types) {
        String line;
        if (t == "c") {
            char v;
            answer >> v;
            // Whether plain char is signed depends on the platform; going through signed char
            // prints the byte FF as -1 on all of them. The step to int is needed to get a number.
            line = std::to_string(static_cast<int>(static_cast<signed char>(v)));
        } else if (t == "uc") {
            unsigned char v;
            answer >> v;
            line = std::to_string(v);
        } else if (t == "s") {
            short v;
            answer >> v;
            line = std::to_string(v);
        } else if (t == "us") {
            unsigned short v;
            answer >> v;
            line = std::to_string(v);
        } else if (t == "i") {
            int v;
            answer >> v;
            line = std::to_string(v);
        } else if (t == "l") {
            long v;
            answer >> v;
            line = std::to_string(v);
        } else if (t == "f") {
            float v;
            answer >> v;
            char buf[32];
            // Writes the shortest text that reads back as the same float, for example 0.1, which
            // fits easily in 32 characters. No terminating NUL is written, so the end comes from
            // r.ptr.
            auto r = std::to_chars(buf, buf + sizeof buf, v);
            line.assign(buf, r.ptr);
        } else if (t == "S") {
            answer >> line;
        } else if (t == "t") {
            line = answer.GetText();
        } else if (t == "x") {
            line = Hex(answer.Data() + answer.ReadPos(), answer.Remaining());
            // Marks the rest as consumed, so a type listed after x finds no bytes left.
            answer.SeekRead(answer.Size());
        } else {  // xN
            size_t n = Numbers::Parse<size_t>(t.substr(1)).value_or(0);
            std::vector<uint8_t> bytes(n);
            // For x4,x4 and six bytes the first line is kept; the second entry finds two bytes,
            // adds no line and returns false.
            if (answer.Remaining() < n) {
                answer.SeekRead(answer.Size());
                return false;
            }
            answer.Get(bytes.data(), n);
            line = Hex(bytes.data(), n);
        }
        // Asked after the read but before the line is stored, so the result of a short read is
        // dropped and the lines before it stay.
        if (answer.IsShort()) return false;
        lines.push_back(std::move(line));
    }
    return true;
}

bool ParseSendArgs(const std::vector<String>& args, SendArgs& out, String& error) {
    out = SendArgs();
    bool haveNumber = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const String& a = args[i];
        // Options count only in front of the message number; after it, an argument starting with
        // two dashes is treated as a field. A single dash does not make an option, so -5 can be a
        // message number.
        if (!haveNumber && a.size() > 2 && a.compare(0, 2, "--") == 0) {
            String opt = a, value;
            size_t eq = a.find('=');
            if (eq != String::npos) {
                opt = a.substr(0, eq);
                value = a.substr(eq + 1);
            } else if (opt == "--to" || opt == "--as" || opt == "--timeout" || opt == "--decode") {
                if (i + 1 >= args.size()) {
                    error = opt + " needs a value";
                    return false;
                }
                value = args[++i];
            }
            long long v = 0;
            if (opt == "--to") {
                out.to = value;
            } else if (opt == "--as") {
                out.as = value;
            } else if (opt == "--timeout") {
                if (!ParseRanged(value, 0, INT32_MAX, v)) {
                    error = "bad time-out: " + value;
                    return false;
                }
                out.timeoutMs = static_cast<int>(v);
            } else if (opt == "--decode") {
                if (!ParseDecodeTypes(value, out.decode, error)) return false;
            } else {
                error = "unknown option: " + a;
                return false;
            }
            // Only --to and --as can fail here; the other two have checked their values above.
            if (opt != "--timeout" && opt != "--decode" && value.empty()) {
                error = opt + " needs a name";
                return false;
            }
            continue;
        }
        if (!haveNumber) {
            long long v = 0;
            if (!ParseRanged(a, INT32_MIN, INT32_MAX, v)) {
                error = "bad message number: " + a;
                return false;
            }
            out.number = static_cast<long>(v);
            haveNumber = true;
            continue;
        }
        if (!AppendField(a, out.block, error)) return false;
    }
    if (!haveNumber) {
        error = "no message number";
        return false;
    }
    return true;
}
