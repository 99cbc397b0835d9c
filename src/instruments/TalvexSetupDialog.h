#pragma once
// The settings dialog of a connected Talvex instrument: the embedded
// profiler's switch and its two profile texts. A view on
// TalvexSetupDialogModel; only OK hands the switch to the instrument.
#include <QDialog>
#include <memory>

#include "BottomButtonBar.h"

class TalvexSetupDialogModel;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QToolButton;

class TalvexSetupDialog : public QDialog {
public:
    // The id of the button bar's one (always disabled) button.
    static constexpr int kBarButton = 512;

    // The parent is the active window.
    explicit TalvexSetupDialog(TalvexSetupDialogModel& model);

    // Fills the controls from the model.
    void GeneralUpdate();
    // GeneralUpdate, layout, modal run; true whatever ended it. An
    // unattended run shows nothing and changes nothing.
    bool Execute();

    void OkHdl();
    void CancelHdl();
    void ButtonHdl() {}
    void ProfilerBoxHdl();

    // Places the controls; the value column follows the wider label.
    void Layout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TalvexSetupDialogModel& mModel;
    std::unique_ptr<BottomButtonBar> mBottomBar;
    QFrame* mButtonBar;
    QToolButton* mBarButton;
    QGroupBox* mGroup;
    QCheckBox* mProfilerBox;
    QLabel* mLabelA;
    QLabel* mValueA;
    QLabel* mLabelB;
    QLabel* mValueB;
};
