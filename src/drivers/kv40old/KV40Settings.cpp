/*
 * Lets the user choose between triggering by the driver and at the instrument; the caller runs the
 * dialog and reads IsDeviceTrigger after OK.
 */
#include "KV40Settings.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

KV40Settings::KV40Settings(QWidget* parent) : QDialog(parent) {
    setWindowTitle("KV40");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Measurement trigger:", this));
    // Both radio buttons have the dialog as parent, and Qt keeps sibling radio buttons exclusive,
    // so checking one releases the other.
    mAuto = new QRadioButton("Auto", this);
    mAuto->setObjectName("autoTrigger");
    mDevice = new QRadioButton("Device", this);
    mDevice->setObjectName("deviceTrigger");
    mAuto->setChecked(true);
    row->addWidget(mAuto);
    row->addWidget(mDevice);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttonBar");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool KV40Settings::IsDeviceTrigger() const { return mDevice->isChecked(); }

// Checks the wanted button because unchecking the active one of an exclusive group has no effect.
void KV40Settings::SetDeviceTrigger(bool device) { (device ? mDevice : mAuto)->setChecked(true); }
