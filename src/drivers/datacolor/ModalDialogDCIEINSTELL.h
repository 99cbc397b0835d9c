#pragma once
// The Datacolor driver's settings dialog: the two white-tile files (with
// Browse), a calibration per specular mode, the aperture and the UV cut
// filter, reflectance or transmission. It only collects the choices;
// DataColor::Setup acts on them after OK. Info opens the device information.
#include <QDialog>
#include <vector>

#include "String.h"

class DataColor;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class ModalDialogDCIEINSTELL : public QDialog {
public:
    // Bottom-bar button ids; the bar finds Info by its id.
    static constexpr int kOkId = 0x800;
    static constexpr int kCancelId = 4;
    static constexpr int kInfoId = 0x80;
    // The file dialog's filter for white-tile files: *.DAT in any letter case.
    static constexpr const char* kWhiteTileFilter = "*.[Dd][Aa][Tt]";

    // driver may be null (no Info, radio buttons as built).
    ModalDialogDCIEINSTELL(QWidget* parent, DataColor* driver);

    void SetIncludedPath(const String& path);
    String GetIncludedPath() const;
    void SetExcludedPath(const String& path);
    String GetExcludedPath() const;
    void FillApertures(const std::vector<String>& names);
    void FillUVFilters(const std::vector<String>& names);
    // Selects the entry of that text; a text that is no entry selects none.
    void SelectAperture(const String& name);
    void SelectUVFilter(const String& name);
    // The selected entry's text, empty when none is selected.
    String GetSelectedAperture() const;
    String GetSelectedUVFilter() const;
    void SetTransmission(bool on);
    bool IsTransmission() const;
    bool IsCalibrateIncluded() const;
    bool IsCalibrateExcluded() const;

    void BrowseIncludedHdl();
    void BrowseExcludedHdl();
    void OkHdl();
    void CancelHdl();
    void InfoHdl();
    // The file the user picked, empty when the file dialog was cancelled.
    String SelectWhiteTileFile();

private:
    QWidget* mParent;
    DataColor* mDriver;
    QLabel* mIncludedLabel;
    QLabel* mExcludedLabel;
    QLineEdit* mIncludedEdit;
    QLineEdit* mExcludedEdit;
    QPushButton* mOkButton;
    QPushButton* mCancelButton;
    QPushButton* mInfoButton;
    QPushButton* mBrowseIncluded;
    QPushButton* mBrowseExcluded;
    QCheckBox* mCalibrateIncluded;
    QCheckBox* mCalibrateExcluded;
    QComboBox* mApertureList;
    QComboBox* mUVFilterList;
    QLabel* mApertureLabel;
    QLabel* mUVFilterLabel;
    QGroupBox* mModeGroup;
    QRadioButton* mReflectance;
    QRadioButton* mTransmission;
};
