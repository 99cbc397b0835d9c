#pragma once
// A modal warning box that brings itself to the top of the window stack.
#include "String.h"

class QWidget;

class MyWarningBox {
public:
    // style: 16 OK, 32 OK and Cancel (OK answers 1, Cancel 0).
    MyWarningBox(QWidget* parent, int style, const String& text);
    int Execute();

private:
    QWidget* mParent;
    int mStyle;
    String mText;
};
