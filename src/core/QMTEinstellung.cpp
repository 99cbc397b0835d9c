/*
 * Enters and raises the dialog; Execute blocks in the modal loop unless the run is unattended.
 */
#include <cstdlib>
#include <string>

#include "QMTEinstellung.h"

QMTEinstellung::QMTEinstellung(QWidget* parent, ConnectionController* controller)
    : QDialog(parent), mController(controller) {}

void QMTEinstellung::BringToTop() {
    raise();
    activateWindow();
}

int QMTEinstellung::Execute() {
    // Nobody answers a dialog in an unattended run.
    const char* unattended = std::getenv("VIREON_UNATTENDED");
    // 0 equals QDialog::Rejected, so callers see a cancelled dialog.
    if (unattended && std::string(unattended) == "1") return 0;
    return exec();
}
