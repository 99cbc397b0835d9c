#pragma once
// Numbers to and from the texts of wires, files, ini keys and command lines.
// The GUI library puts the C library into the user's locale, where a German
// desktop writes "2,25"; none of these go through the locale, so "123.45"
// reads and writes the same everywhere.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace Numbers {

// The whole text is one number of type T (no blanks, no '+'); integers in
// the given base. Nothing for anything else or a value that does not fit.
template <typename T> std::optional<T> Parse(std::string_view text, int base = 10) {
    T value{};
    const char* first = text.data();
    const char* last = first + text.size();
    std::from_chars_result result;
    if constexpr (std::is_integral_v<T>) result = std::from_chars(first, last, value, base);
    else result = std::from_chars(first, last, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != last) return std::nullopt;
    return value;
}

// What strtod and atof read: leading white space, an optional sign, then
// the longest number; 0 when there is none or it is out of range.
double LeadingDouble(std::string_view text);

// What strtol reads: leading white space, an optional sign, then digits
// (base 16 also after "0x"; base 0 takes hexadecimal after "0x", else
// decimal). 0 when there is none; a value beyond long is clamped.
long LeadingInteger(std::string_view text, int base = 10);

// Fixed notation with `decimals` places and a point ("%.2f").
std::string Fixed(double value, int decimals);

}  // namespace Numbers
