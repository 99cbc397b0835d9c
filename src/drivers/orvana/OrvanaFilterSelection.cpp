#include "OrvanaFilterSelection.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>

#include "ColourTypes.h"
#include "Language.h"
#include "OrvanaSettings.h"

void OrvanaFilterSelection::Execute(int& filter) {
    OrvanaFilterSelectionDialog dialog(filter, QApplication::activeWindow());
    dialog.raise();
    dialog.exec();
    filter = dialog.GetSelectedFilter();
}

OrvanaFilterSelectionDialog::OrvanaFilterSelectionDialog(int filter, QWidget* parent) : QDialog(parent) {
    if (parent) {
        parent->show();
        parent->raise();
    }
    setWindowTitle(QString::fromStdString(TextSegment("QMTEinstellung")[22]));
    mText = new QLabel(QString::fromStdString(TextSegment("QMTLib")[19]), this);
    mList = new QListWidget(this);
    for (int index : {0, 1, 3}) {
        QString name = QString::fromStdString(ActualFilterClass::Name(FilterTypeOfIndex(index)));
        mFilters[name] = index;
        auto* item = new QListWidgetItem(name, mList);
        if (index == filter) mList->setCurrentItem(item);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    mButtons = buttons;
    resize(200, 140);
}

OrvanaFilterSelectionDialog::~OrvanaFilterSelectionDialog() = default;

int OrvanaFilterSelectionDialog::GetSelectedFilter() const {
    QListWidgetItem* item = mList->currentItem();
    if (!item || !item->isSelected()) return 0;
    auto it = mFilters.find(item->text());
    return it == mFilters.end() ? 0 : it->second;
}

void OrvanaFilterSelectionDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    mText->setGeometry(20, 20, 160, 20);
    mList->setGeometry(20, 45, 160, 200);
    mButtons->adjustSize();
    mButtons->move(width() - mButtons->width() - 10, height() - mButtons->height() - 10);
}
