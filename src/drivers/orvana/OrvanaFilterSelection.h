#pragma once
// Asks the user which physical filter is mounted (filter types 1, 2 and 5).
#include <map>

#include <QDialog>

class QLabel;
class QListWidget;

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
    QListWidget* List() const { return mList; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* mText = nullptr;
    QListWidget* mList = nullptr;
    QWidget* mButtons = nullptr;
    std::map<QString, int> mFilters;
};
