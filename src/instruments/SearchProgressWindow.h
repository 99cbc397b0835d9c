#pragma once
// The search's progress window: a moving bar and an abort button. It is
// modeless; the search keeps it alive through the GUI queue passes of its
// waits.
#include <QPointer>
#include <QWidget>

#include "SearchProgress.h"

class QProgressBar;

class SearchProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit SearchProgressWindow(QWidget* parent);
    // The parent a search's window takes: the open modal dialog, else the
    // main window.
    static QWidget* ParentNow();
    void Advance();
    bool IsAborted() const { return mAborted; }
    void Abort() { mAborted = true; }

protected:
    // Closing the window counts as abort.
    void closeEvent(QCloseEvent* event) override;

private:
    QProgressBar* mBar;
    bool mAborted = false;
};

class SearchProgressWithWindow : public SearchProgress {
public:
    SearchProgressWithWindow();
    ~SearchProgressWithWindow() override;
    void Start() override;
    void DrawProgress() override;
    bool Aborted() override;
    SearchProgressWindow* Window() const { return mWindow; }

private:
    QPointer<SearchProgressWindow> mWindow;
};
