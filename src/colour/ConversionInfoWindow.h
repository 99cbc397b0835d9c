#pragma once
// The small window of the conversion informer: "No conversion:" (only when
// both standards are the same), the source standard's name, "->" and the
// target standard's name, each name in its standard's colour. It stays on
// top and never takes the focus.
#include <QColor>
#include <QWidget>

class QLabel;

class ConversionInfoWindow : public QWidget {
public:
    ConversionInfoWindow();

    // Names the standards, lays the texts out and shows the window.
    void SetStandards(int from, int to);

    // The colour in which a standard's name is shown (black for others).
    static QColor StandardColour(int code);

private:
    QLabel* mLabel;    // "No conversion:"
    QLabel* mSource;
    QLabel* mArrow;
    QLabel* mTarget;
};
