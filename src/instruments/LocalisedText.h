#pragma once
// Language texts that the user ini stores (vendor and device names): a
// stored text written under one language must still be recognised under
// another.
#include <string>
#include <vector>

// The text of a segment entry in every language of the language file; the
// current language stays current.
std::vector<std::string> TextsInEveryLanguage(const std::string& segment, int index);

// Whether text is the entry's text in any language.
bool IsTextInAnyLanguage(const std::string& text, const std::string& segment, int index);
