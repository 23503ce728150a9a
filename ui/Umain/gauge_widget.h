// TCGauge: the progress gauge, a horizontal lime bar on white (on a dark palette, on the
// palette's ground) with a single-line border
// and the percentage centred on it, drawn inverted where the bar lies under it.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/display/gauge_model.h"

namespace corvexia {

class TCGauge : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb BarColor = qRgb(0, 255, 0);
    // The ground on a light palette; a dark one gives its own (GaugeGroundColor).
    static constexpr QRgb BackColor = qRgb(255, 255, 255);

    explicit TCGauge(QWidget* parent = nullptr);

    const GaugeModel& Model() const { return model_; }
    void SetMaxValue(int maximum);
    void SetProgress(int position);
    void SetShowText(bool show);
    // What the bar shows as text: the percentage done followed by "%".
    QString Text() const { return QString::fromStdString(model_.Text()); }
    // The filled part of the bar, in widget pixels.
    QRect BarRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GaugeModel model_;
};

}  // namespace corvexia
