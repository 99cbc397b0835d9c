/*
 * Shows the stored text in an OK-only message box over the parent.
 */
#include "MyInfoBox.h"

#include "MessageBox.h"

MyInfoBox::MyInfoBox(QWidget* parent, const String& text) : mParent(parent), mText(text) {}

int MyInfoBox::Execute() { return MessageBox::Show(mText, MessageBox::OkOnly, mParent); }
