/*
 * Keeps the program's language table, the current language and the texts loaded for each language,
 * all in one process-wide state behind one mutex. CreateLanguage replaces the table. LoadText then
 * reads one file per text path and language and remembers the path, so that
 * SetLanguageByCountryCode can read the same paths again for a new language. TextSegment looks its
 * texts up at each use, first in the current language, then in English.
 */
#include "Language.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "LogFile.h"

namespace {

constexpr uint16_t kEnglish = 1;
constexpr int kMaxIndex = 65535;

struct LanguageEntry {
    uint16_t code;
    std::string tag;
    std::string name;
};

using Segment = std::map<int, std::string>;
using Segments = std::map<std::string, Segment>;

// English has to stay first: CreateLanguage takes the front entry when a table lacks it.
std::vector<LanguageEntry> BuiltInLanguages() { return {{1, "en", "English"}, {49, "de", "Deutsch"}}; }

struct State {
    std::recursive_mutex mutex;
    std::vector<LanguageEntry> languages = BuiltInLanguages();
    uint16_t current = kEnglish;
    std::map<uint16_t, Segments> texts;          // by country code
    std::vector<std::string> loadedPaths;        // text files, in load order
    // Holds only files that were read, so a missing one is tried, and logged, again at the next
    // load.
    std::set<std::pair<std::string, uint16_t>> loadedFiles;
};

// Built at the first call, so static objects elsewhere may use it during start-up. Callers lock
// its mutex before they touch the rest.
State& GetState() {
    static State state;
    return state;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

void Warn(const std::string& file, int lineNo, const std::string& what) {
    LogFile::Instance().WriteLog(file + ":" + std::to_string(lineNo) + ": " + what, "Language");
}

// Reads the lines of a UTF-8 text file without its byte order mark and line ends.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first line can carry the mark; left in place it would keep a '[' or '#' there
        // from being seen as the line's first character.
        if (lines.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        lines.push_back(line);
    }
    return true;
}

// A whole decimal or 0x-hexadecimal number in [0, max]; -1 otherwise.
long ParseNumber(const std::string& s, long max) {
    std::string t = Trim(s);
    int base = 10;
    size_t start = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        start = 2;
    }
    // Eight digits at most, leading zeros included, keep the sum within a 64-bit long: 0xFFFFFFFF
    // gives 4294967295. A bare "0x" is too short for the hexadecimal branch and fails below at its
    // 'x'.
    if (start >= t.size() || t.size() - start > 8) return -1;
    long value = 0;
    for (size_t i = start; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        int digit;
        // Signs are no digits, so "-1" is refused as well. "0x1F" gives 1 * 16 + 15 = 31.
        if (std::isdigit(c)) digit = c - '0';
        else if (base == 16 && std::isxdigit(c)) digit = std::tolower(c) - 'a' + 10;
        else return -1;
        value = value * base + digit;
    }
    return value <= max ? value : -1;
}

// A text as the file writes it: optionally in double quotes (which keep
// blanks at either end), with \n, \t, \\ and \" for what a line cannot hold.
std::string Unescape(const std::string& raw) {
    std::string s = raw;
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and stands for itself.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        // The escaped character is consumed together with its backslash, so \\n becomes a
        // backslash and an n, not a line break.
        char c = s[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        // An unknown escape keeps both characters, so "C:\Data" comes out unchanged.
        default: out += '\\'; out += c; break;
        }
    }
    return out;
}

// Merges a file into the texts already there: a segment named twice goes on filling, and a
// repeated index takes the later text. Bad lines are logged and skipped; only a file that cannot
// be opened gives false.
bool ParseTextFile(const std::string& path, Segments& into) {
    std::vector<std::string> lines;
    if (!ReadLines(path, lines)) return false;
    // Points into a std::map, whose elements stay where they are when further segments are added.
    Segment* segment = nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i + 1);
        std::string t = Trim(lines[i]);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string name = close == std::string::npos ? std::string() : Trim(t.substr(1, close - 1));
            if (name.empty()) {
                Warn(path, lineNo, "bad segment line ignored");
                // Lines below a bad heading are dropped rather than added to the segment before
                // it.
                segment = nullptr;
            } else {
                segment = &into[name];
            }
            continue;
        }
        // Only the first '=' separates, so "12 = a=b" is index 12 with the text "a=b".
        size_t eq = t.find('=');
        long index = eq == std::string::npos ? -1 : ParseNumber(t.substr(0, eq), kMaxIndex);
        if (index < 0) {
            Warn(path, lineNo, "line without a valid index ignored");
            continue;
        }
        if (!segment) {
            Warn(path, lineNo, "text outside a segment ignored");
            continue;
        }
        (*segment)[static_cast<int>(index)] = Unescape(Trim(t.substr(eq + 1)));
    }
    return true;
}

// The tag becomes part of a file name, hence the narrow set of characters.
bool ValidTag(const std::string& tag) {
    return !tag.empty() && tag.size() <= 16 &&
           std::all_of(tag.begin(), tag.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// The first entry with the code wins. The pointer holds only until the table is replaced, so use
// it under the lock.
const LanguageEntry* FindLanguage(const State& s, uint16_t code) {
    for (const LanguageEntry& e : s.languages)
        if (e.code == code) return &e;
    return nullptr;
}

// Loads one language's file of a text file once; false when it is missing.
bool LoadFileLocked(State& s, const std::string& path, uint16_t code) {
    const LanguageEntry* lang = FindLanguage(s, code);
    if (!lang) return false;
    if (s.loadedFiles.count({path, code})) return true;
    // With the built-in table, path "texts/main" and code 49 give "texts/main.de.txt".
    const std::string file = path + "." + lang->tag + ".txt";
    if (!ParseTextFile(file, s.texts[code])) {
        LogFile::Instance().WriteLog("Text file missing: " + file, "Language");
        return false;
    }
    s.loadedFiles.insert({path, code});
    return true;
}

// Looks in exactly one language; falling back to English is up to the caller. The pointer leads
// into the stored texts, so callers copy the text before they unlock.
const std::string* Lookup(const State& s, uint16_t code, const std::string& segment, int index) {
    auto lang = s.texts.find(code);
    if (lang == s.texts.end()) return nullptr;
    auto seg = lang->second.find(segment);
    if (seg == lang->second.end()) return nullptr;
    auto text = seg->second.find(index);
    return text == seg->second.end() ? nullptr : &text->second;
}

}  // namespace

void Language::CreateLanguage(const std::string& file) {
    std::vector<LanguageEntry> table;
    std::vector<std::string> lines;
    if (ReadLines(file, lines)) {
        // Lines "code = tag, name"; "[...]" headings and comments are skipped.
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string t = Trim(lines[i]);
            if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
            size_t eq = t.find('=');
            long code = eq == std::string::npos ? -1 : ParseNumber(t.substr(0, eq), 65535);
            std::string rest = eq == std::string::npos ? std::string() : t.substr(eq + 1);
            size_t comma = rest.find(',');
            // Without a comma the whole rest is the tag and serves as the name too: "49 = de"
            // gives "de" for both.
            std::string tag = Trim(rest.substr(0, comma));
            std::string name = comma == std::string::npos ? tag : Trim(rest.substr(comma + 1));
            // Code 0 is refused along with the -1 of an unreadable number; the limit of 65535
            // makes the cast below lossless.
            if (code <= 0 || !ValidTag(tag)) {
                Warn(file, static_cast<int>(i + 1), "bad language line ignored");
                continue;
            }
            table.push_back({static_cast<uint16_t>(code), tag, name});
        }
    } else {
        LogFile::Instance().WriteLog("Language file missing: " + file, "Language");
    }
    if (table.empty()) table = BuiltInLanguages();
    // English is what every lookup falls back to, so it is always there.
    if (std::none_of(table.begin(), table.end(), [](const LanguageEntry& e) { return e.code == kEnglish; }))
        table.insert(table.begin(), BuiltInLanguages().front());

    // The files are read before the lock is taken, so lookups need not wait for the disk.
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.languages = std::move(table);
    // The current code must always be in the table, or its files could no longer be named.
    if (!FindLanguage(s, s.current)) s.current = kEnglish;
}

// An unknown code changes nothing. A missing text file does not make the switch fail, since
// lookups then fall back to English.
bool Language::SetLanguageByCountryCode(uint16_t countryCode) {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!FindLanguage(s, countryCode)) return false;
    s.current = countryCode;
    for (const std::string& path : s.loadedPaths) LoadFileLocked(s, path, countryCode);
    return true;
}

uint16_t Language::GetCountryCode() {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.current;
}

bool Language::IsJapanese() { return GetCountryCode() == 81; }

bool Language::IsChinese() {
    uint16_t code = GetCountryCode();
    return code == 86 || code == 886;
}

std::string Language::GetTag(uint16_t countryCode) {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    const LanguageEntry* e = FindLanguage(s, countryCode);
    return e ? e->tag : std::string();
}

std::vector<uint16_t> Language::GetCountryCodes() {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    std::vector<uint16_t> codes;
    for (const LanguageEntry& e : s.languages) codes.push_back(e.code);
    return codes;
}

bool Text::LoadText(const std::string& path, uint16_t countryCode) {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // The path is remembered even when its files are missing, so a later change of language tries
    // it again.
    if (std::find(s.loadedPaths.begin(), s.loadedPaths.end(), path) == s.loadedPaths.end())
        s.loadedPaths.push_back(path);
    // English is loaded whatever language was asked for, because lookups fall back to it.
    bool english = LoadFileLocked(s, path, kEnglish);
    if (countryCode == kEnglish) return english;
    // The current language is loaded too, as lookups use it and not countryCode; the result tells
    // only of countryCode.
    if (s.current != countryCode && s.current != kEnglish) LoadFileLocked(s, path, s.current);
    return LoadFileLocked(s, path, countryCode);
}

// The language table and the current language stay. The record of loaded files has to go with the
// texts, or LoadFileLocked would take them for loaded and not read them again.
void Text::FreeResources() {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.texts.clear();
    s.loadedPaths.clear();
    s.loadedFiles.clear();
}

// Asks for this language alone, without the fallback to English that Has includes.
bool Text::Exists(const std::string& segment, int index, uint16_t countryCode) {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return Lookup(s, countryCode, segment, index) != nullptr;
}

// Only the name is kept, so a segment may be built before its texts are loaded and follows each
// change of language.
TextSegment::TextSegment(const std::string& name) : mName(name) {}

std::string TextSegment::operator[](int index) const {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // An empty text in the current language counts as found and hides the English one. The caller
    // gets a copy, which outlives FreeResources.
    if (const std::string* t = Lookup(s, s.current, mName, index)) return *t;
    if (const std::string* t = Lookup(s, kEnglish, mName, index)) return *t;
    return {};
}

bool TextSegment::Has(int index) const {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return Lookup(s, s.current, mName, index) || Lookup(s, kEnglish, mName, index);
}

// One more than the highest index in either language, not the number of texts: indexes 0, 1 and 7
// give 8. Gaps are therefore possible below it, and Has tells which indexes exist.
int TextSegment::Count() const {
    State& s = GetState();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    int count = 0;
    for (uint16_t code : {s.current, kEnglish}) {
        auto lang = s.texts.find(code);
        if (lang == s.texts.end()) continue;
        auto seg = lang->second.find(mName);
        // The map is sorted by index, so its last element has the highest.
        if (seg != lang->second.end() && !seg->second.empty())
            count = std::max(count, seg->second.rbegin()->first + 1);
    }
    return count;
}
