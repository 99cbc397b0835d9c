#pragma once
// A progress window with an abort button for long reads that the user may
// cut short (the instrument's stored measurements). Not modal: the reader
// lets the GUI run between steps and asks Aborted().
#include <QWidget>

#include "String.h"

class QLabel;
class QProgressBar;

class WaitVisualizer : public QWidget {
    Q_OBJECT
public:
    WaitVisualizer(QWidget* parent, const String& title, const String& message);

    // Centres the window over its parent (or the screen), shows it and
    // raises it above the other windows.
    void ShowOnTop();
    // fraction from 0 to 1.
    void SetProgress(double fraction);
    // A second line under the message: what is being read.
    void SetExtraText(const String& text);
    bool Aborted() const { return mAborted; }
    // What the abort button and closing the window do.
    void Abort() { mAborted = true; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* mExtra = nullptr;
    QProgressBar* mBar = nullptr;
    bool mAborted = false;
};
