/*
 * A QDialog entered through Execute; it keeps the controller pointer but never deletes it.
 */
#pragma once
// The device settings dialog.
#include <QDialog>

class ConnectionController;

class QMTEinstellung : public QDialog {
public:
    QMTEinstellung(QWidget* parent, ConnectionController* controller);
    void BringToTop();
    int Execute();

private:
    ConnectionController* mController;
};
