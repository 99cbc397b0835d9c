#pragma once
// The language file, the loaded text files and their named text segments.
//
// A text segment is a named, indexed list of texts in the language of the
// current country code (1 = English, 49 = German). Lookups fall back to
// English when the current language lacks a segment or an index, and to an
// empty text when English lacks it too.
//
// The language file lists the languages (country code, file tag, name); a
// text file "<name>" of the language folder exists once per language as
// "<name>.<tag>.txt", e.g. QMTSer.en.txt and QMTSer.de.txt. The formats are
// described in docs/language-files.md.
#include <cstdint>
#include <string>
#include <vector>

class Language {
public:
    // Reads the language file. Without a readable file the built-in table
    // (1 = English, 49 = German) holds. The current language stays when the
    // new table knows it, else English becomes current.
    static void CreateLanguage(const std::string& file);
    // False (and no change) for a country code the table does not know.
    static bool SetLanguageByCountryCode(uint16_t countryCode);
    static uint16_t GetCountryCode();
    static bool IsJapanese();
    static bool IsChinese();

    // The file tag of a language ("en"), "" for an unknown country code.
    static std::string GetTag(uint16_t countryCode);
    static std::vector<uint16_t> GetCountryCodes();
};

class Text {
public:
    // Loads a text file for the given country code and the English one that
    // lookups fall back to; path is the file's path without the language
    // suffix. Returns false when the file of that language is missing. A
    // later language switch loads the new language's file of every text file
    // loaded so far.
    static bool LoadText(const std::string& path, uint16_t countryCode);
    static void FreeResources();
    // Whether the language of the country code itself has the text (no
    // fallback); for checks of the shipped files.
    static bool Exists(const std::string& segment, int index, uint16_t countryCode);
};

class TextSegment {
public:
    explicit TextSegment(const std::string& name);
    std::string operator[](int index) const;   // "" when missing
    std::string GetText(int index) const { return (*this)[index]; }
    bool Has(int index) const;
    int Count() const;                          // highest index + 1
    const std::string& GetName() const { return mName; }

private:
    std::string mName;
};
