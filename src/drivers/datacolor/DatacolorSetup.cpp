// DataColor::Setup: the settings dialog and what the driver does with the
// user's choices after OK.
#include <QApplication>
#include <algorithm>
#include <cctype>

#include "Config.h"
#include "DataColor.h"
#include "Language.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "ModalDialogDCIEINSTELL.h"

using namespace datacolor;

namespace {

const char* const kSection = "DATACOLOR";
enum Texts {
    kCalibrationTitle = 4,
    kIncludedWord = 5,
    kExcludedWord = 6,
    kCalibrationQuestion = 7,
    kApertureRefusedTitle = 21,
    kUVFilterRefusedTitle = 22,
    kRefused = 23,
};

String Upper(String text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

void DataColor::Setup() {
    if (MessageBox::IsUnattended()) {
        LogFile::Instance().WriteLog("Settings dialog skipped (unattended)", "DataColor");
        return;
    }
    const TextSegment& texts = *mTexts;
    // The self-description first, so the dialog (Info, measuring mode)
    // reflects the instrument at hand.
    ParseDeviceInfo(mDeviceInfo, ReadDeviceInfo());
    ModalDialogDCIEINSTELL dialog(QApplication::activeWindow(), this);
    dialog.SetExcludedPath(mExcludedPath);
    dialog.SetIncludedPath(mIncludedPath);
    dialog.FillApertures(ApertureNames());
    dialog.FillUVFilters(UVFilterNames());
    dialog.SelectAperture(ApertureName(GetApertureFromStatus()));
    dialog.SelectUVFilter(UVFilterName(GetUVFilterFromStatus()));
    dialog.SetTransmission(mTransmission);
    if (dialog.exec() != 1) return;

    const String includedPath = dialog.GetIncludedPath();
    const String excludedPath = dialog.GetExcludedPath();
    // Nothing selected (a setting the status did not name) sends nothing:
    // the command without a letter or code is no setting at all.
    const String aperture = dialog.GetSelectedAperture();
    if (!aperture.empty() && !SendAperture(ApertureIndex(aperture)))
        MessageBox::Show(texts[kRefused] + ":" + aperture, MessageBox::OkOnly, nullptr, texts[kApertureRefusedTitle]);
    const String uvFilter = dialog.GetSelectedUVFilter();
    if (!uvFilter.empty() && !SendUVFilter(UVFilterIndex(uvFilter)))
        MessageBox::Show(texts[kRefused] + ":" + uvFilter, MessageBox::OkOnly, nullptr, texts[kUVFilterRefusedTitle]);

    // The running mode stays: the next driver takes the written one.
    UserConfig::Instance().WriteKey(kSection, "TransmissionMode", dialog.IsTransmission() ? "TRUE" : "FALSE");

    if (Upper(includedPath) != Upper(mIncludedPath) || !mIncludedLoaded) LoadWhiteTile(false, includedPath);
    if (Upper(excludedPath) != Upper(mExcludedPath) || !mExcludedLoaded) LoadWhiteTile(true, excludedPath);

    struct Step {
        bool wanted;
        int word;
        int filter;
    };
    for (const Step& step : {Step{dialog.IsCalibrateIncluded(), kIncludedWord, 7},
                             Step{dialog.IsCalibrateExcluded(), kExcludedWord, 8}}) {
        if (!step.wanted) continue;
        const String title = texts[kCalibrationTitle] + " " + texts[step.word];
        if (MessageBox::Show(texts[kCalibrationQuestion], MessageBox::YesNo, nullptr, title) != MessageBox::Yes)
            continue;
        FilterDownload(step.filter);
        Calibration();
    }
}
