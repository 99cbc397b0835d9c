/*
 * Turns text into numbers and numbers into text with the charconv functions. Both readers first
 * run SkipToDigits, which moves the start pointer past blanks and one sign, and then convert only
 * the magnitude. The sign is applied last, so " -2.5mm" gives -2.5 and the trailing letters are
 * ignored. No reader reports failure: text without a number gives 0.
 */
#include "Numbers.h"

#include <climits>

namespace Numbers {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Skips white space and one sign; true for a minus.
bool SkipToDigits(const char*& first, const char* last) {
    while (first != last && IsSpace(*first)) ++first;
    // Text of blanks only ends here, before the sign test would read past the end.
    if (first == last) return false;
    const bool negative = *first == '-';
    if (*first == '-' || *first == '+') ++first;
    return negative;
}

}  // namespace

double LeadingDouble(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    const bool negative = SkipToDigits(first, last);
    // from_chars would take a second sign; strtod does not.
    if (first == last || *first == '-' || *first == '+') return 0.0;
    double value = 0.0;
    if (std::from_chars(first, last, value).ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

long LeadingInteger(std::string_view text, int base) {
    const char* first = text.data();
    const char* last = first + text.size();
    const bool negative = SkipToDigits(first, last);
    // At least one character must follow the prefix; a bare "0x" is read as the digit 0 and gives
    // 0.
    const bool hexPrefix = last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X');
    if (base == 0) base = hexPrefix ? 16 : 10;
    if (base == 16 && hexPrefix) first += 2;
    if (first == last || *first == '-' || *first == '+') return 0;
    unsigned long long magnitude = 0;
    const std::from_chars_result result = std::from_chars(first, last, magnitude, base);
    if (result.ec == std::errc::invalid_argument) return 0;
    // The magnitude is unsigned, so the limit is tested before the cast. A minus with LONG_MAX + 1
    // also lands here and gives LONG_MIN, which is its exact value.
    if (result.ec == std::errc::result_out_of_range || magnitude > static_cast<unsigned long long>(LONG_MAX))
        return negative ? LONG_MIN : LONG_MAX;
    const long value = static_cast<long>(magnitude);
    return negative ? -value : value;
}

std::string Fixed(double value, int decimals) {
    // The widest double in fixed notation has 309 digits before the point.
    char text[400];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    // A result that does not fit the buffer, such as 1e308 with 100 decimals, comes back as "0".
    if (result.ec != std::errc()) return "0";
    // to_chars writes no terminating zero; result.ptr marks the end.
    return std::string(text, result.ptr);
}

}  // namespace Numbers
