/*
 * Collects an entry's texts by switching the program-wide language through the country codes, then
 * tests a text by exact comparison with that list.
 */
#include "LocalisedText.h"

#include <algorithm>

#include "Language.h"

std::vector<std::string> TextsInEveryLanguage(const std::string& segment, int index) {
    std::vector<std::string> texts;
    const uint16_t current = Language::GetCountryCode();
    for (uint16_t code : Language::GetCountryCodes()) {
        // A switch also loads that language's text files.
        if (code != current) Language::SetLanguageByCountryCode(code);
        std::string text = TextSegment(segment)[index];
        if (!text.empty() && std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
    }
    // The loop leaves the last code's language active, so the one in use at the start has to be
    // set again.
    Language::SetLanguageByCountryCode(current);
    return texts;
}

bool IsTextInAnyLanguage(const std::string& text, const std::string& segment, int index) {
    if (text.empty()) return false;
    const std::vector<std::string> texts = TextsInEveryLanguage(segment, index);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}
