#pragma once
// A small modeless window that shows a port's traffic live: one line per
// listener call, with Clear, Suspend/Continue and Copy.
#include <QDialog>
#include <string>
#include <vector>

#include "LogInterface.h"
#include "String.h"

class QListWidget;
class QPushButton;

class LogWindow : public QDialog, public LogInterface {
public:
    explicit LogWindow(const String& title);
    ~LogWindow() override;

    void LogText(const String& text) override;
    void Log(const std::string& text) override;
    void LogTextBytes(const String& prefix, const std::vector<unsigned char>& data) override;
    void LogBytes(const std::string& prefix, const std::vector<unsigned char>& data) override;

    // The lines as they are shown; a byte 0x80 to 0xFF stays a single byte
    // (shown as its Latin-1 character).
    static std::string FormatText(const std::string& text);
    static std::string FormatBytes(const std::string& prefix, const std::vector<unsigned char>& data);

    void ClearHdl();
    void SuspendHdl();
    void CopyHdl();

    bool IsLogging() const { return mLogging; }
    QListWidget* List() const { return mList; }
    QPushButton* ClearButton() const { return mClear; }
    QPushButton* SuspendButton() const { return mSuspend; }
    QPushButton* CopyButton() const { return mCopy; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddLine(const std::string& line);
    void UpdateSuspendText();
    void Resize();

    QListWidget* mList;
    QPushButton* mClear;
    QPushButton* mSuspend;
    QPushButton* mCopy;
    bool mLogging = true;
};
