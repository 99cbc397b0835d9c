#pragma once
// The OK and Cancel bar along the bottom edge of a settings dialog, with the
// texts of the language segment "TXBottomBitmapButtonBar". Its widgets are
// named "bottomBar", "okButton" and "cancelButton"; the dialog connects the
// buttons and calls Place whenever its size changes.
class QFrame;
class QPushButton;
class QWidget;

class BottomButtonBar {
public:
    static constexpr int kHeight = 40;

    // OK is the dialog's default button.
    explicit BottomButtonBar(QWidget* dialog);
    QPushButton* Ok() const { return mOk; }
    QPushButton* Cancel() const { return mCancel; }
    // Along the bottom edge, the buttons at the right, Cancel last.
    void Place();

private:
    QWidget* mDialog;
    QFrame* mFrame;
    QFrame* mLine;
    QPushButton* mOk;
    QPushButton* mCancel;
};
