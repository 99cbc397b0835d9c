#pragma once
// Asks the user which physical filter is mounted (filter types 1, 2 and 5).
// An unattended run asks nobody and keeps the preset.
#include <map>

#include <QDialog>

class QComboBox;
class QLabel;

class OrvanaFilterSelection {
public:
    virtual ~OrvanaFilterSelection() = default;
    // filter: the preset index on entry, the chosen index on return.
    virtual void Execute(int& filter);
};

class OrvanaFilterSelectionDialog : public QDialog {
public:
    explicit OrvanaFilterSelectionDialog(int filter, QWidget* parent = nullptr);
    ~OrvanaFilterSelectionDialog() override;
    // The selected entry's filter index; 0 when nothing is selected.
    int GetSelectedFilter() const;
    QComboBox* List() const { return mList; }
    QWidget* Buttons() const { return mButtons; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* mText = nullptr;
    // A drop-down: closed it is one line high, so the OK button stays free.
    QComboBox* mList = nullptr;
    QWidget* mButtons = nullptr;
    std::map<QString, int> mFilters;
};
