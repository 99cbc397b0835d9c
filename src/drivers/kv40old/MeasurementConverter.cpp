/*
 * Plots one measurement in a fixed-size dialog, the raw values as a blue curve and the bands as a
 * red one with square markers. The dialog holds the data, and its PlotArea child reads them at
 * each repaint. ToPlot turns wavelength and value into pixels of the plot widget for axes and
 * curves alike, so a change to the margins or the range moves them together.
 */
#include "MeasurementConverter.h"

#include <QPainter>
#include <cmath>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

const QColor MeasurementConverter::kRawColour(0, 0, 200);
const QColor MeasurementConverter::kBandColour(200, 0, 0);

namespace {
// Room for the axis labels left of and below the plot.
constexpr int kLeftMargin = 60;
constexpr int kBottomMargin = 40;
constexpr int kOtherMargin = 20;
}  // namespace

// Qt deletes this widget together with its parent dialog, the same object mOwner refers to.
class MeasurementConverter::PlotArea : public QWidget {
public:
    explicit PlotArea(MeasurementConverter& owner) : QWidget(&owner), mOwner(owner) {
        // A child widget does not paint its own background by default, so without this the white
        // palette colour would have no effect.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        DrawAxes(painter);
        // Curves without smoothing: each point is the colour of its curve.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(kRawColour, 2));
        // Index 0 is drawn at 380 nm and each step adds 1 nm, so the caller must pass values that
        // begin there; index 350 falls on 730 nm.
        QPolygonF raw;
        for (size_t i = 0; i < mOwner.mRaw.size(); ++i)
            raw << mOwner.ToPlot(380.0 + static_cast<double>(i), mOwner.mRaw[i]);
        painter.drawPolyline(raw);
        QPolygonF bands;
        for (size_t b = 0; b < mOwner.mBands.size(); ++b)
            bands << mOwner.ToPlot(380.0 + 10.0 * static_cast<double>(b), mOwner.mBands[b]);
        painter.setPen(QPen(kBandColour, 2));
        painter.drawPolyline(bands);
        painter.setBrush(kBandColour);
        // The offset of 3 centres each 6 pixel square on its band's point.
        for (const QPointF& point : bands) painter.drawRect(QRectF(point.x() - 3, point.y() - 3, 6, 6));
    }

private:
    void DrawAxes(QPainter& painter) {
        painter.setPen(Qt::black);
        const QPointF origin = mOwner.ToPlot(kFirstNm, kLowest);
        painter.drawLine(origin, mOwner.ToPlot(kLastNm, kLowest));
        painter.drawLine(origin, mOwner.ToPlot(kFirstNm, kHighest));
        // Ticks at the multiples of the step inside the range; numbers in
        // the C locale whatever the user's language.
        for (double nm = kNmTick * std::ceil(kFirstNm / kNmTick); nm <= kLastNm; nm += kNmTick) {
            const QPointF at = mOwner.ToPlot(nm, kLowest);
            painter.drawLine(at, at + QPointF(0, 5));
            // The label spans 8 to 28 pixels below the axis, clear of the 5 pixel tick and within
            // the 40 pixel bottom margin.
            painter.drawText(QRectF(at.x() - 30, at.y() + 8, 60, 20), Qt::AlignCenter, QString::number(nm));
        }
        // Multiplying a whole step avoids the rounding error that a running sum would collect,
        // which could lose the last tick.
        for (int step = 0; kValueTick * step <= kHighest; ++step) {
            const double value = kValueTick * step;
            const QPointF at = mOwner.ToPlot(kFirstNm, value);
            painter.drawLine(at, at - QPointF(5, 0));
            // The box begins 60 pixels left of the axis and is 52 wide, so right-aligned numbers
            // end 8 pixels before it and clear the tick.
            painter.drawText(QRectF(at.x() - kLeftMargin, at.y() - 10, kLeftMargin - 8, 20),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(value, 'f', 1));
        }
    }

    MeasurementConverter& mOwner;
};

MeasurementConverter::MeasurementConverter(std::vector<double> raw, const std::array<double, 36>& bands,
                                           QWidget* parent)
    : QDialog(parent), mRaw(std::move(raw)), mBands(bands) {
    setWindowTitle("KV40");
    setGeometry(20, 20, kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    mPlot = new PlotArea(*this);
    // ToPlot takes the plot size from mPlotWidget, so this must be set before the first paint.
    mPlotWidget = mPlot;
    mPlotWidget->setObjectName("plot");
    // The stretch of 1 gives the plot all the spare height, while the button keeps its own.
    layout->addWidget(mPlotWidget, 1);
    auto* close = new QPushButton("OK", this);
    close->setObjectName("closeButton");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

// Widget coordinates grow downwards, so the value axis is turned over. In a plot 400 pixels high,
// 340 remain between the margins: kHighest falls on 20 and kLowest on 360. Nothing is clamped, so
// a value outside the range lands beyond the axes.
QPointF MeasurementConverter::ToPlot(double nm, double value) const {
    const double width = mPlotWidget->width() - kLeftMargin - kOtherMargin;
    const double height = mPlotWidget->height() - kBottomMargin - kOtherMargin;
    return {kLeftMargin + (nm - kFirstNm) / (kLastNm - kFirstNm) * width,
            kOtherMargin + (kHighest - value) / (kHighest - kLowest) * height};
}
