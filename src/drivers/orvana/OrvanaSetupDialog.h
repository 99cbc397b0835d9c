#pragma once
// The setup dialog of a connected T42/T72/T81/T83/QS21/QS23 instrument, a
// view on OrvanaSetupDialogModel: measuring at the instrument, the embedded
// profiler when there is one, and, for models with exchangeable filters, the
// mounted filter and whether to ask for it after connecting. OK applies the
// choices once; Cancel changes nothing.
#include <QDialog>
#include <memory>

#include "BottomButtonBar.h"

class OrvanaSetupDialogModel;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;

class OrvanaSetupDialog : public QDialog {
public:
    // The parent is the active window.
    explicit OrvanaSetupDialog(OrvanaSetupDialogModel& model);
    // Leaves the model: it may outlive the dialog.
    ~OrvanaSetupDialog() override;

    // Fills the measure-at-device list and the profiler box from the model.
    void Update();
    // Update, layout, modal run; true when OK ended it. An unattended run
    // shows nothing, changes nothing and answers false.
    bool Execute();
    // Places the groups top-down and sizes the window: 410 wide, 170 high
    // with the measure-at-device group alone.
    void Layout();

    void OkHdl();
    void CancelHdl() { done(0); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The filter list and the ask-for-filter box into the model.
    void ReadFilterControls();
    void PlaceBars();

    OrvanaSetupDialogModel& mModel;
    int mViewKey = -1;
    bool mProfilerShown = false;
    bool mFilterShown = false;
    std::unique_ptr<BottomButtonBar> mBottomBar;
    QFrame* mButtonBar;
    QGroupBox* mMeasureGroup;
    QComboBox* mMeasureList;
    QGroupBox* mProfilerGroup;
    QCheckBox* mProfilerBox;
    QGroupBox* mFilterGroup;
    QLabel* mFilterText;
    QComboBox* mFilterList;
    QCheckBox* mAskBox;
};
