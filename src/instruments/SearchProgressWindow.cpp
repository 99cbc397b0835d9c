#include "SearchProgressWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "Application.h"
#include "MessageBox.h"
#include "StandardButtonText.h"

namespace {

class SilentProgress : public SearchProgress {
public:
    void Start() override {}
    void DrawProgress() override {}
    bool Aborted() override { return false; }
};

}  // namespace

SearchProgressWindow::SearchProgressWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    mBar = new QProgressBar(this);
    mBar->setRange(0, 20);
    mBar->setTextVisible(false);
    layout->addWidget(mBar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Abort, this);
    QPushButton* abort = buttons->button(QDialogButtonBox::Abort);
    SetStandardButtonText(abort, StandardButtonText::Abort);
    connect(abort, &QPushButton::clicked, this, [this] { mAborted = true; });
    layout->addWidget(buttons);
    setFixedWidth(260);
}

void SearchProgressWindow::Advance() { mBar->setValue((mBar->value() + 1) % (mBar->maximum() + 1)); }

void SearchProgressWindow::closeEvent(QCloseEvent* event) {
    mAborted = true;
    event->accept();
}

QWidget* SearchProgressWindow::ParentNow() {
    // The focused window is no guide: a search started by the session
    // handler runs while the program has no focus. Under an open modal
    // dialog a window that is not its child takes no clicks.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return Application::GetAppWindow();
}

SearchProgressWithWindow::SearchProgressWithWindow()
    : mWindow(new SearchProgressWindow(SearchProgressWindow::ParentNow())) {}

SearchProgressWithWindow::~SearchProgressWithWindow() { delete mWindow.data(); }

void SearchProgressWithWindow::Start() {
    if (!mWindow) return;
    mWindow->show();
    mWindow->raise();
}

void SearchProgressWithWindow::DrawProgress() {
    if (mWindow) mWindow->Advance();
}

bool SearchProgressWithWindow::Aborted() {
    // A window destroyed from outside (its parent closed) also stops the search.
    return !mWindow || mWindow->IsAborted();
}

std::unique_ptr<SearchProgress> CreateSearchProgressWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || MessageBox::IsUnattended())
        return std::make_unique<SilentProgress>();
    return std::make_unique<SearchProgressWithWindow>();
}
