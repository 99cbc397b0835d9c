/*
 * Turns a message box request into a result number. The three Show functions differ only in the
 * flags they put into the Request, and all go through Run. Run takes the first that applies: an
 * installed responder, the logged default answer, or a modal Qt box on the GUI thread. The
 * responder is shared between threads under gMutex, the watching flag as an atomic.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "AppName.h"
#include "Application.h"
#include "StandardButtonText.h"
#include "LogFile.h"

namespace MessageBox {
namespace {

std::mutex gMutex;

// Built on first use, so it is ready even for a call during static initialization. Callers hold
// gMutex while they use the reference.
Responder& CurrentResponder() {
    static Responder responder;
    return responder;
}


// Styles may carry further bits; the button set is decided by these two.
bool IsYesNo(int style) { return (style & YesNo) != 0; }
// Yes and No win when both bits are set: style 96 (32 + 64) gives a Yes/No box.
bool IsOkCancel(int style) { return !IsYesNo(style) && (style & OkCancel) != 0; }

int ShowQt(const Request& r, QWidget* parent) {
    QMessageBox::Icon icon = r.error ? QMessageBox::Critical : r.warning ? QMessageBox::Warning : QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
    if (IsYesNo(r.style)) {
        buttons = QMessageBox::Yes | QMessageBox::No;
        defaultButton = QMessageBox::No;
    } else if (IsOkCancel(r.style)) {
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        defaultButton = QMessageBox::Cancel;
    }
    QString title = QString::fromStdString(r.title.empty() ? AppName::GetName() : r.title);
    QPointer<QWidget> guardedParent(parent);
    QMessageBox box(icon, title, QString::fromStdString(r.text), buttons, guardedParent.data());
    SetStandardButtonText(box.button(QMessageBox::Ok), StandardButtonText::Ok);
    // button() returns null for a button that this box was not given.
    SetStandardButtonText(box.button(QMessageBox::Cancel), StandardButtonText::Cancel);
    SetStandardButtonText(box.button(QMessageBox::Yes), StandardButtonText::Yes);
    SetStandardButtonText(box.button(QMessageBox::No), StandardButtonText::No);
    box.setDefaultButton(defaultButton);
    // Escape or closing the window counts as the cautious button, so a dismissed style 64 box
    // returns No (3).
    box.setEscapeButton(defaultButton);
    box.setWindowModality(Qt::ApplicationModal);
    box.raise();
    box.activateWindow();
    switch (box.exec()) {
    case QMessageBox::Yes: return Yes;
    case QMessageBox::No: return No;
    case QMessageBox::Ok: return Ok;
    case QMessageBox::Cancel: return Cancel;
    default: return DefaultAnswer(r.style);
    }
}

int Run(const Request& r, QWidget* parent) {
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Copied under the lock but called after its release: a responder may itself call
        // SetResponder or show another box without deadlocking on gMutex.
        responder = CurrentResponder();
    }
    if (responder) return responder(r);
    // Nobody is asked once the server is quitting: the box would hold the
    // quit until a person answered it.
    if (IsUnattended() || Application::QuitRequested()) {
        LogFile::Instance().WriteLog(r.text, "MessageBox");
        return DefaultAnswer(r.style);
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Only the main thread may create the application object.
        if (::gettid() != ::getpid()) {
            LogFile::Instance().WriteLog(r.text, "MessageBox");
            return DefaultAnswer(r.style);
        }
        Application::EnsureInstance();
        app = QCoreApplication::instance();
    }
    // The check is also needed because a blocking queued call to the current thread would
    // deadlock. The lambda may capture locals by reference, as this thread waits until it has run.
    if (QThread::currentThread() != app->thread()) {
        // Widgets live on the GUI thread only.
        int result = DefaultAnswer(r.style);
        QMetaObject::invokeMethod(app, [&] { result = ShowQt(r, parent); }, Qt::BlockingQueuedConnection);
        return result;
    }
    return ShowQt(r, parent);
}

}  // namespace

namespace {
std::atomic<bool> gNobodyWatching {false};
}

// The variable is read anew on each call and outranks the flag; unset or any value but "1" and "0"
// leaves the decision to the flag.
bool IsUnattended() {
    const char* v = std::getenv("VIREON_UNATTENDED");
    if (v && std::strcmp(v, "1") == 0) return true;
    if (v && std::strcmp(v, "0") == 0) return false;
    return gNobodyWatching;
}

void SetNobodyWatching(bool nobody) { gNobodyWatching = nobody; }

// Must agree with the default buttons in ShowQt, so that a box answers the same whether dismissed
// or never shown.
int DefaultAnswer(int style) {
    if (IsYesNo(style)) return No;
    if (IsOkCancel(style)) return Cancel;
    return Ok;
}

int Show(const std::string& text, int style, QWidget* parent, const std::string& title) {
    return Run(Request{title, text, style, false, false}, parent);
}

int ShowError(const std::string& text, int style, QWidget* parent, const std::string& title) {
    return Run(Request{title, text, style, true, false}, parent);
}

int ShowWarning(const std::string& text, int style, QWidget* parent, const std::string& title) {
    return Run(Request{title, text, style, false, true}, parent);
}

// A Run that has already copied the previous responder still calls that one.
void SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(gMutex);
    CurrentResponder() = std::move(responder);
}

}  // namespace MessageBox
