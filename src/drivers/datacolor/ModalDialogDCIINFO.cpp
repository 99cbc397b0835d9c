/*
 * Shows the driver's device record as a fixed table of text rows. The constructor first builds
 * each row with a placeholder value, then replaces the values in one pass if a driver is given and
 * its record is valid. Labels and values come from two separate lists that are matched by position
 * alone, so a new row has to be added at the same place in both and counted in kRows.
 */
#include "ModalDialogDCIINFO.h"

#include <QLabel>
#include <QPushButton>

#include "DataColor.h"

namespace {

const char* const kLabels[ModalDialogDCIINFO::kRows] = {
    "Device Name",
    "Spec. Port Control",
    "UVFilter Control",
    "UV filter steps",
    "ViewArea Control",
    "Supported aperture Size",
    "Variable aperture supported",
    "No. of variable aperture steps",
    "Reflection / Transmission supported",
    "Remote Trigger / Feature Button supp.",
    "Start wavelength",
    "Band with / No. of bands",
    "No. of diodes",
    "Protocol level",
    "Aperture detection supported",
    "Automeasure supported",
};

String YesNo(bool yes) { return yes ? "Yes" : "No"; }
String Number(int value) { return std::to_string(value); }

// The 16 value texts of a valid record, in row order.
std::vector<String> Values(const DatacolorDeviceInfo& info) {
    // Each supported size adds its word and a trailing space, so USAV with LAV gives "USAV LAV ".
    // With no size supported the row stays empty.
    String apertures;
    if (info.usavSupported) apertures += "USAV ";
    if (info.savSupported) apertures += "SAV ";
    if (info.lavSupported) apertures += "LAV ";
    if (info.xlavSupported) apertures += "XLAV ";
    // The list must hold kRows entries, since the constructor indexes it without a bounds check.
    // Some rows join two fields, such as band width and number of bands, so rows and record fields
    // do not correspond one to one.
    return {
        info.deviceName,
        ModalDialogDCIINFO::GetControlModeText(info.specularPortControl),
        ModalDialogDCIINFO::GetControlModeText(info.uvFilterControl),
        Number(info.uvFilterSteps),
        ModalDialogDCIINFO::GetControlModeText(info.viewAreaControl),
        apertures,
        YesNo(info.variableAperture),
        Number(info.variableApertureSteps),
        String(info.reflectionSupported ? "Reflection" : "refl. not supp.") + " / " +
            (info.transmissionSupported ? "Transmission" : "trans. not supp."),
        String(info.remoteTriggerSupported ? "Remote" : "no remote") + " / " +
            (info.featureButtonSupported ? "Feature" : "no feature"),
        Number(info.startWavelength),
        Number(info.bandWidth) + " / " + Number(info.numberOfBands),
        Number(info.numberOfDiodes),
        Number(info.protocolLevel),
        YesNo(info.apertureDetection),
        YesNo(info.automeasureSupported),
    };
}

}  // namespace

ModalDialogDCIINFO::ModalDialogDCIINFO(QWidget* parent, DataColor* driver) : QDialog(parent) {
    setWindowTitle("DataColor Device Info");
    resize(500, 400);
    for (int row = 0; row < kRows; ++row) {
        // Rows are 20 pixels apart: the last one, row 15, starts at 320 and ends at 336, just
        // above the button at 345.
        const int y = 20 + 20 * row;
        mLabels[row] = new QLabel(kLabels[row], this);
        // Object names count from 1, as GetValue() does, while the arrays count from 0.
        mLabels[row]->setObjectName(QString("label%1").arg(row + 1));
        mLabels[row]->setGeometry(10, y, 230, 16);
        mValues[row] = new QLabel("??", this);
        mValues[row]->setObjectName(QString("value%1").arg(row + 1));
        mValues[row]->setGeometry(250, y, 230, 16);
    }
    mOkButton = new QPushButton("Ok", this);
    mOkButton->setObjectName("okButton");
    mOkButton->setGeometry(200, 345, 100, 20);
    mOkButton->setDefault(true);
    connect(mOkButton, &QPushButton::clicked, this, [this] { done(1); });

    if (!driver) return;
    const DatacolorDeviceInfo info = driver->GetDeviceInfo();
    if (!info.valid) return;
    const std::vector<String> values = Values(info);
    for (int row = 0; row < kRows; ++row) mValues[row]->setText(QString::fromStdString(values[static_cast<size_t>(row)]));
}

// The parser stores 6 for a letter it does not know, and the record starts with 6 too, so both
// show as an empty text. The letter M, for example, parses to 2 and reads "manual".
String ModalDialogDCIINFO::GetControlModeText(int mode) {
    static const char* const texts[] = {"automatic", "fixed", "manual", "detection", "no detetction",
                                        "manual / no detection"};
    return mode >= 0 && mode < 6 ? texts[mode] : "";
}

String ModalDialogDCIINFO::GetValue(int row) const {
    if (row < 1 || row > kRows) return "";
    return mValues[row - 1]->text().toStdString();
}
