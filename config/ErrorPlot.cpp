/*
 * Draws one output's calibration errors against the tolerance band in a Qt widget, filling in as
 * points arrive. AddPoint() files a point under its output and stage and brings that output into
 * view; Show(), SetTolerance() and Clear() change what is seen. None of them paints: they change
 * the stored state and call update(), and paintEvent() redraws everything from that state, on the
 * axis MakeErrorAxis() also gives the certificate.
 */
#include "config/ErrorPlot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

const QColor kFound(200, 90, 20);
const QColor kLeft(20, 90, 200);
const QColor kBand(224, 245, 224);
const QColor kBandEdge(60, 140, 60);
const QColor kGrid(200, 200, 200);

QString Number(double value, int decimals) {
    return QString::number(value, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

}  // namespace

TErrorPlot::TErrorPlot(QWidget* owner) : QWidget(owner) {
    // Qt fills the background with the palette's Window colour, here white, before paintEvent()
    // runs, so the painting code does not erase anything.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void TErrorPlot::Clear() {
    outputs_.clear();
    // -1 matches none of the outputs 0..3, so the hint text is back until a point arrives or
    // Show() picks an output that has some.
    shown_ = -1;
    update();
}

void TErrorPlot::SetTolerance(double percent) {
    tolerancePercent_ = percent;
    update();
}

void TErrorPlot::AddPoint(int output, double spanV, CalibrationStage stage,
                          const CalibrationPoint& point) {
    // The first point of an output creates its entry. The span is stored along with it, because
    // the entry is handed whole to MakeErrorAxis().
    CalibrationOutput& o = outputs_[output];
    o.output = output;
    o.spanV = spanV;
    (stage == CalibrationStage::AsFound ? o.asFound : o.asLeft).push_back(point);
    shown_ = output;
    update();
}

void TErrorPlot::Show(int output) {
    shown_ = output;
    update();
}

// nullptr means that no point has come for this output since the last Clear(); paintEvent() then
// shows the hint.
const CalibrationOutput* TErrorPlot::Points(int output) const {
    const auto it = outputs_.find(output);
    return it == outputs_.end() ? nullptr : &it->second;
}

void TErrorPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter.setFont(small);
    const QFontMetrics metrics(small);
    const CalibrationOutput* out = Points(shown_);
    // The margins hold the millivolt labels on the left, the title and legend above, and the
    // percent labels below.
    const QRectF area(56, 22, width() - 56 - 24, height() - 22 - 22);
    if (out == nullptr) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter,
                         QStringLiteral("Graf odchylek se ukáže s prvním bodem."));
        return;
    }
    const ErrorAxis axis = MakeErrorAxis(*out, tolerancePercent_);
    const auto X = [&](double percent) { return area.left() + area.width() * percent / 100.0; };
    // Widget y grows downwards, so a positive error is subtracted from the centre. An error of
    // ±most reaches the edge and a larger one is clamped there.
    const auto Y = [&](double mv) {
        return area.center().y() - area.height() / 2 * std::clamp(mv / axis.most, -1.0, 1.0);
    };

    painter.setPen(Qt::black);
    painter.drawText(QRectF(8, 2, width() - 16, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("AOUT%1: odchylka v bodech rozsahu [mV], tolerance ±%2 mV")
                         .arg(shown_)
                         .arg(Number(axis.toleranceMv, 3)));
    painter.fillRect(QRectF(area.left(), Y(axis.toleranceMv), area.width(),
                            Y(-axis.toleranceMv) - Y(axis.toleranceMv)),
                     kBand);
    painter.setPen(QPen(kBandEdge, 1, Qt::DashLine));
    painter.drawLine(QPointF(area.left(), Y(axis.toleranceMv)),
                     QPointF(area.right(), Y(axis.toleranceMv)));
    painter.drawLine(QPointF(area.left(), Y(-axis.toleranceMv)),
                     QPointF(area.right(), Y(-axis.toleranceMv)));
    // The certificate's plot uses the same thresholds, so both label a given step with the same
    // number of decimals.
    const int decimals = axis.step < 0.01 ? 3 : (axis.step < 1 ? 2 : 1);
    for (double v = -axis.most; v <= axis.most + axis.step / 2; v += axis.step) {
        // Adding up steps may miss zero by a rounding error, so the line within half a step of it
        // is taken as the zero line and drawn thicker: with a step of 5, the one where |v| < 2.5.
        painter.setPen(QPen(kGrid, std::fabs(v) < axis.step / 2 ? 1.5 : 0.5));
        painter.drawLine(QPointF(area.left(), Y(v)), QPointF(area.right(), Y(v)));
        painter.setPen(Qt::darkGray);
        painter.drawText(QRectF(0, Y(v) - 8, area.left() - 4, 16),
                         Qt::AlignRight | Qt::AlignVCenter, Number(v, decimals));
    }
    for (const double p : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        painter.setPen(QPen(kGrid, 0.5));
        painter.drawLine(QPointF(X(p), area.top()), QPointF(X(p), area.bottom()));
        painter.setPen(Qt::darkGray);
        painter.drawText(QRectF(X(p) - 30, area.bottom() + 2, 60, 16), Qt::AlignCenter,
                         Number(p, 0) + QStringLiteral(" %"));
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);

    const auto series = [&](const std::vector<CalibrationPoint>& points, const QColor& color,
                            bool square) {
        if (points.empty()) return;
        QPainterPath path;
        path.moveTo(X(points[0].atPercent), Y(points[0].errorMv));
        for (size_t k = 1; k < points.size(); ++k)
            path.lineTo(X(points[k].atPercent), Y(points[k].errorMv));
        painter.setPen(QPen(color, 1.5));
        // drawPath() also fills with the current brush; without this the marker brush left by the
        // first series would fill the shape of the second curve.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const CalibrationPoint& p : points) {
            const QPointF at(X(p.atPercent), Y(p.errorMv));
            if (square)
                painter.drawRect(QRectF(at.x() - 3, at.y() - 3, 6, 6));
            else
                painter.drawEllipse(at, 3.2, 3.2);
        }
    };
    series(out->asFound, kFound, true);
    series(out->asLeft, kLeft, false);

    // Legend, top right.
    const QString found = QStringLiteral("před kalibrací");
    const QString left = QStringLiteral("po kalibraci");
    // Placed back from the right edge by the measured text widths. Each text starts 10 pixels
    // after its marker's left edge and 24 separate the entries, so the second text ends 12 + 48 -
    // 34 = 26 pixels short of the edge.
    double lx =
        width() - 12 - metrics.horizontalAdvance(found) - metrics.horizontalAdvance(left) - 48;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFound);
    painter.drawRect(QRectF(lx, 8, 6, 6));
    painter.setPen(Qt::black);
    painter.drawText(QPointF(lx + 10, 15), found);
    lx += metrics.horizontalAdvance(found) + 24;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLeft);
    painter.drawEllipse(QPointF(lx + 3, 11), 3.2, 3.2);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(lx + 10, 15), left);
}
