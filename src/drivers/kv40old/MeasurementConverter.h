#pragma once
// Shows a KV40 measurement before it is reduced: the raw values from 380 nm
// in 1 nm steps as one curve and the 36 bands over them, in a plot of 370 to
// 740 nm and -0.05 to 1.05, with one button that closes it.
#include <QDialog>
#include <array>
#include <vector>

class MeasurementConverter : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 950;
    static constexpr int kHeight = 700;
    static constexpr double kFirstNm = 370.0, kLastNm = 740.0, kNmTick = 100.0;
    static constexpr double kLowest = -0.05, kHighest = 1.05, kValueTick = 0.2;
    static const QColor kRawColour;
    static const QColor kBandColour;

    // raw[i] belongs to 380 + i nm; bands[b] to 380 + 10 b nm.
    MeasurementConverter(std::vector<double> raw, const std::array<double, 36>& bands, QWidget* parent = nullptr);

    QWidget* Plot() const { return mPlotWidget; }
    // Where a value at a wavelength lands in the plot widget.
    QPointF ToPlot(double nm, double value) const;

private:
    class PlotArea;
    std::vector<double> mRaw;
    std::array<double, 36> mBands;
    PlotArea* mPlot;
    QWidget* mPlotWidget;
};
