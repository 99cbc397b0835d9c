/*
 * Writes and reads a line-based text of one optional title and key=value entries. Every Put method
 * ends in a line on the stream, preceded once by the version line when the version asks for it.
 * The reading constructor parses the first record into a map, and the getters convert from that
 * map without touching the stream again. Escape and Unescape are a pair: titles and values pass
 * through them, keys do not. An object built for reading has no output stream, so its Put methods
 * return false.
 */
#include "ASCIIFile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view VersionTag = "ASCIIFile ";

// Values and titles may hold any text; line breaks and the escape character
// itself are escaped so that one entry stays one line.
String Escape(const String& text) {
    // A value of a, line feed, b becomes the four characters a\nb. The backslash is doubled so
    // that a literal \n in the value is not read back as a line feed.
    String out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

String Unescape(std::string_view text) {
    String out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no partner and is kept as an ordinary character.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default:   // not ours: keep it as it stands
            out += '\\';
            out += next;
        }
    }
    return out;
}

// Keys are written unescaped, so whatever the parser would misread is refused: '=' would end the
// key early, and a leading '[' could turn the entry into a title, as in "[a=b]".
bool UsableKey(const String& key) {
    return !key.empty() && key.front() != '[' && key.find_first_of("=\n\r") == String::npos;
}

// The whole text must be a number: "07" gives 7, while an empty text, "7 " and "+7" fail. On "12x"
// value is already 12 when false is returned, so callers pass a local variable.
bool ParseInt(std::string_view text, int& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

ASCIIFile::ASCIIFile(std::ostream& out) : mOut(&out) {}

ASCIIFile::ASCIIFile(std::istream& in) { Parse(in); }

// Called by the Put methods after their checks, so a refused key does not bring out the version
// line. Once it has run, a later SetVersion no longer affects the text.
void ASCIIFile::PutHeader() {
    if (mHeaderDone) return;
    mHeaderDone = true;
    if (mVersion >= 2) *mOut << VersionTag << std::to_string(mVersion) << '\n';
}

bool ASCIIFile::PutTitel(const String& title) {
    if (!mOut) return false;
    PutHeader();
    *mOut << '[' << Escape(title) << "]\n";
    return static_cast<bool>(*mOut);
}

bool ASCIIFile::PutLine(const String& key, const String& value) {
    if (!mOut || !UsableKey(key)) return false;
    PutHeader();
    *mOut << key << '=' << Escape(value) << '\n';
    return static_cast<bool>(*mOut);
}

bool ASCIIFile::PutString(const String& key, const String& value) { return PutLine(key, value); }

bool ASCIIFile::PutDate(const String& key, int year, int month, int day, int hour, int minute, int second) {
    char text[80];
    // Numbers are padded with zeros, not cut: year 5 is written as 0005. Six ints of at most 11
    // characters, the separators and the final zero need 72 bytes.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return PutLine(key, text);
}

// With precision 2 the values 0.5 and 0.25 give "0.50 0.25". A count of 0 writes an empty value,
// which GetRealArray accepts for a count of 0.
bool ASCIIFile::PutRealArray(const String& key, const double* values, int count, int precision) {
    String text;
    char number[64];
    if (precision > 17) precision = 17;
    for (int i = 0; i < count; ++i) {
        auto result = precision < 0 ? std::to_chars(number, number + sizeof number, values[i])
                                    : std::to_chars(number, number + sizeof number, values[i],
                                                    std::chars_format::fixed, precision);
        if (i > 0) text += ' ';
        text.append(number, result.ptr);
    }
    return PutLine(key, text);
}

void ASCIIFile::Parse(std::istream& in) {
    String line;
    bool first = true;
    bool titled = false;
    while (std::getline(in, line)) {
        // Accepts texts with CR LF line ends. A carriage return that belongs to a value is not
        // lost, since it was written as \r.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            first = false;
            int version = 0;
            // Only the first line can carry the version. If it does not parse as one, it is
            // handled below like any other line and the version stays 1.
            if (line.starts_with(VersionTag) && ParseInt(std::string_view(line).substr(VersionTag.size()), version)) {
                mVersion = version;
                continue;
            }
        }
        // Tested before the search for '=', so a title may contain one. Entries ahead of the first
        // title belong to the first record too.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            if (titled) break;   // the next record begins
            titled = true;
            mTitle = Unescape(std::string_view(line).substr(1, line.size() - 2));
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key a and value b=c.
        const size_t eq = line.find('=');
        if (eq == String::npos || eq == 0) continue;   // not an entry: skipped
        mEntries.emplace(line.substr(0, eq), Unescape(std::string_view(line).substr(eq + 1)));
    }
}

bool ASCIIFile::GetString(const String& key, String& value) const {
    auto it = mEntries.find(key);
    if (it == mEntries.end()) return false;
    value = it->second;
    return true;
}

bool ASCIIFile::GetDate(const String& key, int& year, int& month, int& day, int& hour, int& minute,
                        int& second) const {
    String text;
    if (!GetString(key, text)) return false;
    // "YYYY-MM-DD hh:mm:ss"; the year may be shorter or signed.
    const size_t space = text.find(' ');
    if (space == String::npos) return false;
    const std::string_view date = std::string_view(text).substr(0, space);
    const std::string_view time = std::string_view(text).substr(space + 1);
    // Searching from the right leaves a leading minus to the year: in "-12-03-04" the dashes found
    // are at 6 and 3, which gives -12, 3 and 4. When d2 is 0 or not found, d1 takes the same value
    // and the check below rejects it.
    const size_t d2 = date.rfind('-'), d1 = d2 == 0 || d2 == std::string_view::npos ? d2 : date.rfind('-', d2 - 1);
    const size_t t1 = time.find(':'), t2 = t1 == std::string_view::npos ? t1 : time.find(':', t1 + 1);
    if (d1 == std::string_view::npos || d1 == 0 || d2 == std::string_view::npos || t1 == std::string_view::npos ||
        t2 == std::string_view::npos)
        return false;
    int v[6];
    if (!ParseInt(date.substr(0, d1), v[0]) || !ParseInt(date.substr(d1 + 1, d2 - d1 - 1), v[1]) ||
        !ParseInt(date.substr(d2 + 1), v[2]) || !ParseInt(time.substr(0, t1), v[3]) ||
        !ParseInt(time.substr(t1 + 1, t2 - t1 - 1), v[4]) || !ParseInt(time.substr(t2 + 1), v[5]))
        return false;
    // The outputs are assigned only after all six parts have parsed.
    year = v[0], month = v[1], day = v[2], hour = v[3], minute = v[4], second = v[5];
    return true;
}

bool ASCIIFile::GetRealArray(const String& key, double* values, int count) const {
    String text;
    if (count < 0 || !GetString(key, text)) return false;
    std::vector<double> read;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // For the last number find returns npos, which min turns into the remaining length.
        const size_t end = std::min(rest.find(' '), rest.size());
        double value = 0;
        if (!ParseDouble(rest.substr(0, end), value)) return false;
        read.push_back(value);
        // Stops at the first surplus number, so a long entry is not read to its end.
        if (read.size() > static_cast<size_t>(count)) return false;
        rest.remove_prefix(end);
    }
    if (read.size() != static_cast<size_t>(count)) return false;
    // Copied only once the count is right, so a failed read leaves the caller's array as it was.
    for (int i = 0; i < count; ++i) values[i] = read[i];
    return true;
}
