#pragma once
// The Datacolor instrument's self-description in 16 rows of label and
// value, as the driver last read it; "??" in every value when it has not.
#include <QDialog>

#include "String.h"

class DataColor;
class QLabel;
class QPushButton;

class ModalDialogDCIINFO : public QDialog {
public:
    static constexpr int kRows = 16;

    ModalDialogDCIINFO(QWidget* parent, DataColor* driver);

    // The text of a control mode (0 to 5); empty for any other value.
    static String GetControlModeText(int mode);
    // The value shown in row 1 to 16.
    String GetValue(int row) const;

private:
    QLabel* mLabels[kRows];
    QLabel* mValues[kRows];
    QPushButton* mOkButton;
};
