#pragma once
// The server's main window: shows the instrument and the connection.
#include <QWidget>

class ConnectionController;
class QMTEinstellung;

class MyWorkWindow : public QWidget {
public:
    MyWorkWindow(QWidget* parent, ConnectionController* controller);
    void UpdateInfo();
    void SetSetupDialog(QMTEinstellung* dialog) { mSetupDialog = dialog; }

private:
    ConnectionController* mController;
    QMTEinstellung* mSetupDialog = nullptr;
};
