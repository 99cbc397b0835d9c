#pragma once
// The older KV40 driver's settings: whether a measurement is triggered by
// the driver ("Auto") or at the instrument ("Device").
#include <QDialog>

class QRadioButton;

class KV40Settings : public QDialog {
    Q_OBJECT
public:
    explicit KV40Settings(QWidget* parent = nullptr);

    bool IsDeviceTrigger() const;
    void SetDeviceTrigger(bool device);

private:
    QRadioButton* mAuto;
    QRadioButton* mDevice;
};
