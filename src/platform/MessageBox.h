#pragma once
// The one service through which every message box goes.
//
// Styles: 16 = OK only, 32 = OK and Cancel (OK answers 1, Cancel 0),
// 64 = Yes and No (Yes answers 2, No 3). Error boxes (ErrorBox) take the
// same styles.
//
// With VIREON_UNATTENDED=1 each box's text is written to the process log
// (section "MessageBox") and the default button answers at once: OK for
// style 16, Cancel for 32, No for 64. So it is too once the server is asked
// to quit (Application::QuitRequested), and in a program that nobody watches
// (SetNobodyWatching) unless VIREON_UNATTENDED=0 asks for the boxes all the
// same. Tests install a scripted responder.
#include <functional>
#include <string>

class QWidget;

namespace MessageBox {

enum Style { OkOnly = 16, OkCancel = 32, YesNo = 64 };
enum Result { Cancel = 0, Ok = 1, Yes = 2, No = 3 };

struct Request {
    std::string title;
    std::string text;
    int style = OkOnly;
    bool error = false;    // an error box rather than an information box
    bool warning = false;  // a warning box
};

// Shows a modal box and returns the button the user chose. A call from
// another thread than the GUI thread runs the box on the GUI thread and waits.
int Show(const std::string& text, int style, QWidget* parent = nullptr, const std::string& title = "");
int ShowError(const std::string& text, int style, QWidget* parent = nullptr, const std::string& title = "");
int ShowWarning(const std::string& text, int style, QWidget* parent = nullptr, const std::string& title = "");

// The answer of the box's default button: No for 64, Cancel for 32, else OK.
int DefaultAnswer(int style);

// No dialog may wait for a person: VIREON_UNATTENDED=1, or nobody watches
// and VIREON_UNATTENDED is not 0.
bool IsUnattended();
// Whether nobody can see this program's windows (the server without a
// display). Only the program itself knows: a test that opens dialogs on the
// offscreen platform in process still gets them.
void SetNobodyWatching(bool nobody);

// Replaces the responder (empty: the Qt boxes, or the unattended rule).
// Tests use it to answer boxes and to see what was shown.
using Responder = std::function<int(const Request&)>;
void SetResponder(Responder responder);

}  // namespace MessageBox
