#pragma once
// The texts of the standard buttons (OK, Cancel, Abort, ...) come from the
// language files like every other text the user sees, not from Qt, whose
// own texts are English in every language.
class QAbstractButton;

enum class StandardButtonText { Ok = 0, Cancel = 1, Close = 2, Help = 3, Yes = 4, No = 5, Abort = 6 };

// Gives the button the language's text; without one it keeps its own.
void SetStandardButtonText(QAbstractButton* button, StandardButtonText text);
