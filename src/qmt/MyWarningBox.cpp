/*
 * Hands the stored text and style to the warning box and returns its answer.
 */
#include "MyWarningBox.h"

#include "MessageBox.h"

MyWarningBox::MyWarningBox(QWidget* parent, int style, const String& text)
    : mParent(parent), mStyle(style), mText(text) {}

int MyWarningBox::Execute() { return MessageBox::ShowWarning(mText, mStyle, mParent); }
