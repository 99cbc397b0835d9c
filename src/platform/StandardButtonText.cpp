/*
 * Sets a button's text from the language segment, indexed by the enum's value; an empty text
 * changes nothing.
 */
#include "StandardButtonText.h"

#include <QAbstractButton>

#include "Language.h"

void SetStandardButtonText(QAbstractButton* button, StandardButtonText text) {
    if (!button) return;
    const std::string shown = TextSegment("TXBottomBitmapButtonBar")[static_cast<int>(text)];
    if (!shown.empty()) button->setText(QString::fromStdString(shown));
}
