/*
 * Shows traffic as rows of a list that the user can clear, pause or copy. The logging calls format
 * their input into one line and all end in AddLine, which checks mLogging. Lines stay byte strings
 * until AddLine turns them into Qt text. No layout manager is used: Resize places the widgets from
 * the window's size.
 */
#include "LogWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>

#include "ControlCharNames.h"

LogWindow::LogWindow(const String& title)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      mList(new QListWidget(this)),
      mClear(new QPushButton(QStringLiteral("Clear"), this)),
      mSuspend(new QPushButton(QStringLiteral("Suspend"), this)),
      mCopy(new QPushButton(QStringLiteral("Copy"), this)) {
    setModal(false);
    setSizeGripEnabled(true);
    setWindowTitle(QString::fromStdString(title));
    mList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Return in the list must not press a button.
    for (QPushButton* b : {mClear, mSuspend, mCopy}) b->setAutoDefault(false);
    connect(mClear, &QPushButton::clicked, this, [this] { ClearHdl(); });
    connect(mSuspend, &QPushButton::clicked, this, [this] { SuspendHdl(); });
    connect(mCopy, &QPushButton::clicked, this, [this] { CopyHdl(); });
    UpdateSuspendText();
    resize(300, 200);
    // Qt holds back the resize event of a hidden window until it is shown, so the widgets are
    // placed directly here.
    Resize();
    show();
}

LogWindow::~LogWindow() = default;

void LogWindow::LogText(const String& text) { Log(text); }

void LogWindow::LogTextBytes(const String& prefix, const std::vector<unsigned char>& data) { LogBytes(prefix, data); }

std::string LogWindow::FormatText(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        // The signed view makes 0x80 to 0xFF negative whether or not plain char is signed. 0xE9 is
        // -23 and gets a quote mark in front, while 0x0D is 13 and becomes "<CR>".
        const signed char value = static_cast<signed char>(c);
        if (value >= 0 && value < 32)
            line += ControlCharNames::Name(value);
        else if (value < 0)
            line.append(1, '"').append(1, c);
        else
            line += c;
    }
    return line;
}

std::string LogWindow::FormatBytes(const std::string& prefix, const std::vector<unsigned char>& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line = prefix;
    // Each byte takes four characters: 0x1B becomes "[1B]".
    line.reserve(prefix.size() + data.size() * 4);
    for (unsigned char b : data) {
        line += '[';
        line += digits[b >> 4];
        line += digits[b & 0x0F];
        line += ']';
    }
    return line;
}

void LogWindow::Log(const std::string& text) { AddLine(FormatText(text)); }

void LogWindow::LogBytes(const std::string& prefix, const std::vector<unsigned char>& data) {
    AddLine(FormatBytes(prefix, data));
}

void LogWindow::AddLine(const std::string& line) {
    // While suspended lines are dropped, not kept for later.
    if (!mLogging) return;
    // Latin-1 maps each byte to one character; decoding as UTF-8 would lose a lone byte above
    // 0x7F.
    mList->addItem(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
    // Making the newest row current also scrolls it into view.
    mList->setCurrentRow(mList->count() - 1);
}

void LogWindow::ClearHdl() { mList->clear(); }

void LogWindow::SuspendHdl() {
    mLogging = !mLogging;
    UpdateSuspendText();
}

// The button names what the next click does, so this must run after each change of mLogging.
void LogWindow::UpdateSuspendText() { mSuspend->setText(mLogging ? QStringLiteral("Suspend") : QStringLiteral("Continue")); }

void LogWindow::CopyHdl() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    QString joined;
    // Takes all rows, not just the selected one, and ends each with CR LF, the last included.
    for (int i = 0; i < mList->count(); ++i) joined += mList->item(i)->text() + QStringLiteral("\r\n");
    clipboard->setText(joined);
}

void LogWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Resize();
}

void LogWindow::Resize() {
    const int w = width();
    const int h = height();
    // At 300 by 200 the list is 250 by 100 and ends at 120, leaving a gap of 20 above the buttons
    // at 140.
    mList->setGeometry(20, 20, w - 50, h - 100);
    mClear->setGeometry(20, h - 60, 60, 20);
    mSuspend->setGeometry(100, h - 60, 60, 20);
    mCopy->setGeometry(180, h - 60, 60, 20);
}
