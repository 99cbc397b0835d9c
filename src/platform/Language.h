#pragma once
// The language file, the loaded text files and their named text segments.
//
// A text segment is a named, indexed list of texts in the language of the
// current country code (1 = English, 49 = German). Lookups fall back to
// English when the current language lacks a segment or an index, and to an
// empty text when English lacks it too.
#include <cstdint>
#include <string>
#include <vector>

class Language {
public:
    // Reads the language file (every language it holds).
    static void CreateLanguage(const std::string& file);
    static bool SetLanguageByCountryCode(uint16_t countryCode);
    static uint16_t GetCountryCode();
    static bool IsJapanese();
    static bool IsChinese();
};

class Text {
public:
    // Loads a text file (its segments join those of the language file) for
    // the given country code. Returns false when the file is missing.
    static bool LoadText(const std::string& path, uint16_t countryCode);
    static void FreeResources();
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
