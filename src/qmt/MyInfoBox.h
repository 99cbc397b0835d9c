#pragma once
// A modal information box that brings itself to the top of the window stack.
#include "String.h"

class QWidget;

class MyInfoBox {
public:
    MyInfoBox(QWidget* parent, const String& text);
    int Execute();

private:
    QWidget* mParent;
    String mText;
};
