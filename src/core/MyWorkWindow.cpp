#include "MyWorkWindow.h"

MyWorkWindow::MyWorkWindow(QWidget* parent, ConnectionController* controller)
    : QWidget(parent), mController(controller) {
    resize(250, 180);
}

void MyWorkWindow::UpdateInfo() {}
