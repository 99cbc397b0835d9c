// The language file: the table of languages.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "Language.h"

VIREON_FUZZ_TARGET(language_file) {
    Language::CreateLanguage(fuzz::WriteInput("Language.lng", data, size));
    for (uint16_t code : Language::GetCountryCodes()) Language::GetTag(code);
    Language::SetLanguageByCountryCode(1);
    // A path meant not to exist makes each run also try a load without a file, after the input's
    // own.
    Language::CreateLanguage("/nonexistent");
    return 0;
}
