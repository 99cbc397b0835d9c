#pragma once
// The server's main window. It only shows: the instrument's model name as
// title, port, baud rate, server version, the instrument's serial number
// and software version, and the build year. It refreshes when the server
// tells it and when the desktop session changes state; then, with the
// device settings dialog open, it searches again instead.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "Language.h"

class ConnectionController;
class QMTEinstellung;
class QLabel;

class MyWorkWindow : public QWidget {
    Q_OBJECT
public:
    // State values of a session change. The session became the active one
    // of its seat (the devices are the user's again), or stopped being it.
    enum SessionState { SessionActive = 0, SessionInactive = 1 };

    MyWorkWindow(QWidget* parent, ConnectionController* controller);
    ~MyWorkWindow() override;

    void UpdateInfo();
    // The open device settings dialog, or null when it closed.
    void SetSetupDialog(QMTEinstellung* dialog);
    // A change of the desktop session: values 0 to 3 refresh (or search
    // again with the dialog open); others do nothing. The change takes its
    // turn as a click of the dialog (else of this window) does (UserAction).
    void TerminalServerStateChanged(int state);

    // The footer: the build year in a line of text.
    static QString FooterText(const char* buildDate);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void SessionPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    // Places the texts.
    void Resize();
    // Follows the desktop session through logind, when there is one.
    void WatchSession();

    TextSegment mText;
    QLabel* mPortLabel;
    QLabel* mPortValue;
    QLabel* mBaudLabel;
    QLabel* mBaudValue;
    QLabel* mVersionLabel;
    QLabel* mVersionValue;
    QLabel* mSerialLabel;
    QLabel* mSerialValue;
    QLabel* mSoftwareLabel;
    QLabel* mSoftwareValue;
    QLabel* mFooter;
    ConnectionController* mController;
    QPointer<QMTEinstellung> mSetupDialog;
};
