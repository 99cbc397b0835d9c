// A text file of named segments in the language folder's format.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "Language.h"

VIREON_FUZZ_TARGET(text_file) {
    fuzz::WriteInput("Texts.en.txt", data, size);
    Text::LoadText(fuzz::Setup() + "/Texts", 1);
    TextSegment segment("QMTxx");
    for (int i = -1; i <= segment.Count(); ++i) segment[i];
    Text::Exists("QMTxx", 1, 1);
    Text::FreeResources();
    return 0;
}
