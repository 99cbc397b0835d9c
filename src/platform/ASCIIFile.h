#pragma once
// A versioned text of titled, named values over a stream: the form in which
// measurement values and other published objects travel between programs.
// One entry per line; the layout is described in docs/measvalue-format.md.
//
// A writer puts entries to an output stream as they come; set the version
// before the first entry. A reader takes the whole input stream when it is
// built and answers lookups of the first record (the entries up to a second
// title line). Reading never fails hard: a missing or malformed entry is
// reported by the getter's false and leaves its outputs untouched.
#include <istream>
#include <map>
#include <ostream>

#include "String.h"

class ASCIIFile {
public:
    // Separator of the tokens inside one value (the measuring condition).
    static constexpr char Trennzeichen = '\t';

    explicit ASCIIFile(std::ostream& out);
    explicit ASCIIFile(std::istream& in);
    ASCIIFile(const ASCIIFile&) = delete;
    ASCIIFile& operator=(const ASCIIFile&) = delete;

    // Version 1 texts have no version line and need no title; 2 and later
    // start with the version line. A reader reports the text's own version.
    void SetVersion(int version) { mVersion = version; }
    int GetVersion() const { return mVersion; }

    // Writing. Each returns false when the key cannot be written (empty, or
    // holding '=' or a line break, or starting with '[') or the stream failed.
    bool PutTitel(const String& title);
    bool PutString(const String& key, const String& value);
    bool PutDate(const String& key, int year, int month, int day, int hour, int minute, int second);
    // precision: decimals after the point; -1 writes the shortest text that
    // reads back as the same double.
    bool PutRealArray(const String& key, const double* values, int count, int precision);

    // Reading. The title of the first record, empty when it has none.
    String GetTitel() const { return mTitle; }
    bool GetString(const String& key, String& value) const;
    bool GetDate(const String& key, int& year, int& month, int& day, int& hour, int& minute, int& second) const;
    // True only when the entry holds exactly count numbers.
    bool GetRealArray(const String& key, double* values, int count) const;

private:
    bool PutLine(const String& key, const String& value);
    void PutHeader();
    void Parse(std::istream& in);

    std::ostream* mOut = nullptr;
    bool mHeaderDone = false;
    int mVersion = 1;
    String mTitle;
    std::map<String, String> mEntries;   // the first record's entries, first occurrence wins
};
