#pragma once
// Small SVG charts drawn from the view tree (escaped like everything else). Each chart is an image
// with a name for readers and, for the data, a visually hidden table with the same numbers.
#include "common.h"

#include <QStringList>

namespace norvak::ui::components {

struct ChartPoint {
    QString label;
    double value = 0;
};

struct ChartSegment {
    QString label;
    double value = 0;
    Tone tone = Tone::Accent;
};

// Vertical bars with their labels below; valueText formats the numbers (Turkish grouping by default).
Node barChart(const QString &title, const std::vector<ChartPoint> &points,
              const std::function<QString(double)> &valueText = {});
// A line with a filled area below it.
Node areaChart(const QString &title, const std::vector<ChartPoint> &points,
               const std::function<QString(double)> &valueText = {});

// One line of a chart with several: its name in the legend, one value per label, its colour.
struct ChartSeries {
    QString label;
    std::vector<double> values;
    Tone tone = Tone::Accent;
};
// Several lines with filled areas over the same labels on one scale, with a legend naming each
// series. description, when given, is what readers hear for the picture (a sentence with the
// totals); the hidden table still holds every number, one column per series.
Node areaChart(const QString &title, const QStringList &labels, const std::vector<ChartSeries> &series,
               const QString &description = {}, const std::function<QString(double)> &valueText = {});
// A ring of segments with the total (or centerText) in the middle and a legend.
Node ringChart(const QString &title, const std::vector<ChartSegment> &segments, const QString &centerText = {},
               const QString &centerCaption = {});

} // namespace norvak::ui::components
