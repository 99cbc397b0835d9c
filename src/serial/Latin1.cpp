/*
 * Converts between single-byte Latin-1 and UTF-8, using the fact that Latin-1 codes equal the
 * first 256 Unicode code points.
 */
#include "Latin1.h"

String Latin1ToUtf8(const char* text, size_t length) {
    String out;
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes
            // 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

String Latin1ToUtf8(const std::string& text) { return Latin1ToUtf8(text.data(), text.size()); }

std::string Utf8ToLatin1(const String& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes announced by the lead byte. 0xC0 and 0xC1 could only begin overlong
        // forms, so they count as none.
        int extra = c >= 0xF8 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
        bool valid = extra > 0 && i + extra < text.size();
        for (int k = 1; valid && k <= extra; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            out += static_cast<char>(c);  // ASCII, or a stray byte kept as Latin-1
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: for 0xC3 0xA9 it is 0x1F, giving 3, and (3 << 6)
        // | 0x29 is 0xE9.
        unsigned code = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += code <= 0xFF ? static_cast<char>(code) : '?';
        i += extra + 1;
    }
    return out;
}
