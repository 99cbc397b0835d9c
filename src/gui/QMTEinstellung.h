#pragma once
// The device settings dialog: instrument, port and speed, search,
// disconnect, calibrate, the family's settings and the about box. Its logic
// is QMTEinstellungModel's; this class draws the model and forwards the
// controls to it.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QMTEinstellungModel.h"

class ConnectionController;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QToolButton;
class QPushButton;

class QMTEinstellung : public QDialog {
public:
    // Button ids of the button bar, in bar order.
    enum ButtonId { SearchButton = 1024, DisconnectButton = 7439, AboutButton = 128, SetupButton = 262144,
                    CalibrateButton = 99 };

    // A parent window is minimised while the dialog is open.
    QMTEinstellung(QWidget* parent, ConnectionController* controller,
                   QMTEinstellungModel::PortProbeFunction probe = {});
    ~QMTEinstellung() override;

    void BringToTop();
    // Runs the dialog modally; returns at once (0) in an unattended run,
    // where nobody could answer it.
    int Execute();
    void Refresh();

    QMTEinstellungModel& GetModel() { return *mModel; }

    // Handlers of the controls; the main window also runs the search.
    // Each choice and switch carries what the user chose at the click.
    void VendorSelectHdl(const std::string& vendor);
    void DeviceSelectHdl(const std::string& device);
    void PortSelectHdl();
    void BaudSelectHdl();
    void MaxSpeedHdl(QCheckBox* box, bool on);
    void SearchHdl();
    void DisconnectHdl();
    void AboutHdl();
    void SetupHdl();
    void CalibrateHdl();
    void CloseHdl();

protected:
    // Closing from the window frame ends the dialog without storing; not
    // while a search runs inside it.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void UpdateControls();
    void PlaceBars();
    // Runs the action of a control that talks to the instrument: at once, or
    // when a click came while the instrument is busy, as soon as it is free
    // (UserAction).
    void WhenFree(QWidget* control, const char* name, std::function<void()> action);
    // Runs a handler; an error that escapes it ends in the log, not in the
    // event loop.
    template <typename Action> void Guarded(const char* name, Action action);

    QGroupBox* mInstrumentGroup;
    QComboBox* mVendorList;
    QComboBox* mDeviceList;
    QGroupBox* mPortGroup;
    QComboBox* mPortList;
    QCheckBox* mMaxSpeedBox;
    QLabel* mBaudLabel;
    QComboBox* mBaudList;
    QGroupBox* mInfoGroup;
    QLabel* mSerialLabel;
    QLabel* mSerialValue;
    QLabel* mSoftwareLabel;
    QLabel* mSoftwareValue;
    QGroupBox* mScanGroup;
    QLabel* mScanSerialLabel;
    QLabel* mScanSerialValue;
    QLabel* mScanSoftwareLabel;
    QLabel* mScanSoftwareValue;
    QFrame* mButtonBar;
    std::vector<QToolButton*> mButtons;
    QFrame* mBottomBar;
    QPushButton* mCloseButton;
    QLabel* mLogo;

    ConnectionController* mController;
    std::unique_ptr<QMTEinstellungModel> mModel;
};
