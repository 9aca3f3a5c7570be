/*
 * Builds accessible SVG charts as view-tree nodes: bar charts, one- or several-series area charts,
 * and a ring chart. The bar and area charts find their largest value and round it up with niceMax
 * so the grid has four even steps. They draw grid lines and shapes in a fixed 400×220 viewBox (the
 * ring uses 200×200) and wrap the SVG in a figure. Bar and area charts add a visually hidden table
 * of the same numbers; the ring chart adds a visible legend with each value instead. The
 * one-series area overload only repackages its points and calls the several-series one.
 */
#include "charts.h"

#include "app/core/format/formatters.h"

#include <cmath>
#include <numbers>

namespace norvak::ui::components {

namespace {

// Fixed point with two decimals, so a coordinate such as 33.3333 is written as "33.33" and
// attributes stay short.
QString num(double v)
{
    return QString::number(v, 'f', 2);
}

// Fallback formatter for an empty valueText; fmt then formats the axis, tooltips and table alike,
// so all three show the same text.
QString defaultValueText(double v)
{
    return core::formatNumber(v);
}

// The viewBox follows width and height, so the drawing scales with its container;
// preserveAspectRatio keeps it centred and undistorted. role img with aria-label names the whole
// picture for screen readers.
Node svgRoot(const QString &title, int width, int height, const QString &cls)
{
    return el(QStringLiteral("svg"))
        .cls(QStringLiteral("chart__svg ") + cls)
        .attr(QStringLiteral("viewBox"), QStringLiteral("0 0 %1 %2").arg(width).arg(height))
        .attr(QStringLiteral("role"), QStringLiteral("img"))
        .attr(QStringLiteral("aria-label"), title)
        .attr(QStringLiteral("focusable"), QStringLiteral("false"))
        .attr(QStringLiteral("preserveAspectRatio"), QStringLiteral("xMidYMid meet"));
}

// With the default anchor, x is the centre of the text; axis values pass "end" so they line up
// against the left margin.
Node svgText(double x, double y, const QString &text, const QString &cls, const QString &anchor = QStringLiteral("middle"))
{
    return el(QStringLiteral("text"))
        .cls(cls)
        .attr(QStringLiteral("x"), num(x))
        .attr(QStringLiteral("y"), num(y))
        .attr(QStringLiteral("text-anchor"), anchor)
        .add(text);
}

// The numbers behind a chart, for readers and for copying.
Node dataTableFor(const QString &title, const std::vector<std::pair<QString, QString>> &rows)
{
    // The sr-only class keeps the table off screen but readable by assistive technology.
    Node table = el(QStringLiteral("table")).cls(QStringLiteral("sr-only"));
    table.child(el(QStringLiteral("caption")).add(title));
    Node body = el(QStringLiteral("tbody"));
    // Each label becomes a row header and its preformatted value the cell beside it.
    for (const auto &[label, value] : rows)
        body.child(el(QStringLiteral("tr"))
                       .child(el(QStringLiteral("th")).attr(QStringLiteral("scope"), QStringLiteral("row")).add(label))
                       .child(el(QStringLiteral("td")).add(value)));
    return table.child(std::move(body));
}

// The top of the scale: four grid steps of a round size (1, 2 or 5 times a power of ten).
double niceMax(double max)
{
    // Empty, zero or negative data still gets a 0..4 scale, so the later division by scaleMax
    // never divides by zero.
    if (max <= 0)
        return 4;
    // Example: max 730 gives tick 182.5, log10 ≈ 2.26, floor 2, magnitude 100.
    const double tick = max / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(tick)));
    // For 730: 100 is below 182.5, 200 reaches it, so the scale top is 800 with grid lines at 0,
    // 200, 400, 600 and 800. Step 10 catches ticks between 5 and 10 times the magnitude.
    for (double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * magnitude >= tick)
            return 4 * step * magnitude;
    }
    return 40 * magnitude;
}

// Five horizontal lines for 0, ¼, ½, ¾ and all of maxValue, each with its value right-aligned 8
// units left of the plot. The group is aria-hidden because the table carries the numbers.
Node gridLines(double left, double right, double top, double bottom, double maxValue,
               const std::function<QString(double)> &valueText)
{
    Node g = el(QStringLiteral("g")).cls(QStringLiteral("chart__grid")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true"));
    for (int i = 0; i <= 4; ++i) {
        // i = 0 lies on bottom and i = 4 on top; with bottom 192 and top 12, i = 1 gives 192 − 45
        // = 147.
        const double y = bottom - (bottom - top) * i / 4.0;
        g.child(el(QStringLiteral("line"))
                    .attr(QStringLiteral("x1"), num(left)).attr(QStringLiteral("x2"), num(right))
                    .attr(QStringLiteral("y1"), num(y)).attr(QStringLiteral("y2"), num(y)));
        // The +4 lowers the baseline so the text sits roughly centred on its line.
        g.child(svgText(left - 8, y + 4, valueText(maxValue * i / 4.0), QStringLiteral("chart__axis"), QStringLiteral("end")));
    }
    return g;
}

} // namespace

Node barChart(const QString &title, const std::vector<ChartPoint> &points, const std::function<QString(double)> &valueText)
{
    const auto fmt = valueText ? valueText : std::function<QString(double)>(defaultValueText);
    constexpr int width = 400, height = 220;
    // The plot area leaves 40 units on the left for axis values and 28 below (bottom 192) for the
    // labels drawn at bottom + 20.
    constexpr double left = 40, right = width - 8, top = 12, bottom = height - 28;
    // Starting at 0 makes all-negative data fall back to niceMax's default scale.
    double max = 0;
    for (const ChartPoint &p : points)
        max = std::max(max, p.value);
    const double scaleMax = niceMax(max);
    Node svg = svgRoot(title, width, height, QStringLiteral("chart--bar"));
    svg.child(el(QStringLiteral("title")).add(title));
    svg.child(gridLines(left, right, top, bottom, scaleMax, fmt));
    // Each point gets an equal slot of the 352-unit plot width; with 4 points a slot is 88. An
    // empty list gives 0 instead of dividing by zero.
    const double slot = points.empty() ? 0 : (right - left) / points.size();
    // The bar takes 56% of its slot, capped at 40: for slot 88, min(40, 49.28) = 40.
    const double barWidth = std::min(40.0, slot * 0.56);
    Node bars = el(QStringLiteral("g")).cls(QStringLiteral("chart__bars"));
    for (size_t i = 0; i < points.size(); ++i) {
        const ChartPoint &p = points[i];
        // Negative values are drawn as zero. Because scaleMax is at least max, h never exceeds the
        // plot height: value 600 on scale 800 gives 600/800 × 180 = 135.
        const double h = std::max(0.0, p.value) / scaleMax * (bottom - top);
        // Centres the bar in its slot: (88 − 40) / 2 = 24, so bar 1 starts at 40 + 88 + 24 = 152.
        const double x = left + slot * i + (slot - barWidth) / 2;
        // A zero value still draws a 1-unit mark. The nested title gives the tooltip with the
        // formatted value.
        bars.child(el(QStringLiteral("rect"))
                       .cls(QStringLiteral("chart__bar"))
                       .attr(QStringLiteral("x"), num(x)).attr(QStringLiteral("y"), num(bottom - h))
                       .attr(QStringLiteral("width"), num(barWidth)).attr(QStringLiteral("height"), num(std::max(h, 1.0)))
                       .attr(QStringLiteral("rx"), QStringLiteral("4"))
                       .child(el(QStringLiteral("title")).add(p.label + QStringLiteral(": ") + fmt(p.value))));
        // The label is centred under its bar, 20 units below the baseline.
        bars.child(svgText(x + barWidth / 2, bottom + 20, p.label, QStringLiteral("chart__label")));
    }
    svg.child(std::move(bars));
    // The table gets the unclamped value, so a negative number shows there although its bar is
    // flat.
    std::vector<std::pair<QString, QString>> rows;
    for (const ChartPoint &p : points)
        rows.emplace_back(p.label, fmt(p.value));
    return el(QStringLiteral("figure")).cls(QStringLiteral("chart")).child(std::move(svg)).child(dataTableFor(title, rows));
}

// Packs the points into one Accent series named after the title with no description. With a single
// series, the result has no legend and a two-column table.
Node areaChart(const QString &title, const std::vector<ChartPoint> &points, const std::function<QString(double)> &valueText)
{
    QStringList labels;
    ChartSeries only{title, {}, Tone::Accent};
    for (const ChartPoint &p : points) {
        labels << p.label;
        only.values.push_back(p.value);
    }
    return areaChart(title, labels, {only}, {}, valueText);
}

Node areaChart(const QString &title, const QStringList &labels, const std::vector<ChartSeries> &series,
               const QString &description, const std::function<QString(double)> &valueText)
{
    const auto fmt = valueText ? valueText : std::function<QString(double)>(defaultValueText);
    constexpr int width = 400, height = 220;
    constexpr double left = 40, right = width - 12, top = 12, bottom = height - 28;
    // One series keeps the chart's own colour and gets the simple table; several get tone classes,
    // a legend and a column per series.
    const bool several = series.size() > 1;
    double max = 0;
    // One shared scale over all series keeps the lines comparable.
    for (const ChartSeries &s : series) {
        for (double v : s.values)
            max = std::max(max, v);
    }
    const double scaleMax = niceMax(max);
    // The label count sets the number of points. A shorter series is padded with 0 and extra
    // values are ignored.
    const qsizetype count = labels.size();
    Node svg = svgRoot(title, width, height, QStringLiteral("chart--area"));
    svg.child(el(QStringLiteral("title")).add(title));
    if (!description.isEmpty())
        svg.child(el(QStringLiteral("desc")).add(description));
    svg.child(gridLines(left, right, top, bottom, scaleMax, fmt));
    // Points span the plot from left to right: 5 labels over 388 − 40 = 348 give step 87, so x =
    // 40, 127, 214, 301, 388. A single label is placed at the centre, 214.
    const double step = count > 1 ? (right - left) / double(count - 1) : 0;
    const auto xAt = [&](qsizetype i) { return count > 1 ? left + step * double(i) : (left + right) / 2; };
    // Negative values sit on the baseline, as in the bar chart.
    const auto yAt = [&](double v) { return bottom - std::max(0.0, v) / scaleMax * (bottom - top); };
    for (const ChartSeries &s : series) {
        // Only the series' own colour when there are several; one series keeps the chart colour.
        const QString tone = several ? QStringLiteral(" tone-") + toneName(s.tone) : QString();
        Node g = el(QStringLiteral("g")).cls(QStringLiteral("chart__series") + (several ? QStringLiteral(" chart__series--") + toneName(s.tone) : QString()));
        QString line;
        for (qsizetype i = 0; i < count; ++i) {
            // A missing value reads as 0, matching the table below.
            const double v = i < qsizetype(s.values.size()) ? s.values[size_t(i)] : 0;
            // Builds an SVG path: "M" moves to the first point and each " L" draws to the next.
            line += (i == 0 ? QStringLiteral("M") : QStringLiteral(" L")) + num(xAt(i)) + u' ' + num(yAt(v));
        }
        // The area closes the line down to the baseline under the last point, back under the
        // first, and shut with Z. It is added before the line so the line is drawn over it.
        if (count > 0) {
            const QString area = line + QStringLiteral(" L") + num(xAt(count - 1)) + u' ' + num(bottom) + QStringLiteral(" L")
                                 + num(xAt(0)) + u' ' + num(bottom) + QStringLiteral(" Z");
            g.child(el(QStringLiteral("path")).cls(QStringLiteral("chart__area")).attr(QStringLiteral("d"), area));
            g.child(el(QStringLiteral("path")).cls(QStringLiteral("chart__line") + tone).attr(QStringLiteral("d"), line));
        }
        // Many days make dots a blur; the line carries them, the table the numbers.
        if (count <= 31) {
            for (qsizetype i = 0; i < count; ++i) {
                // When there are several series, the dot tooltip is prefixed with the series name
                // so hovering tells the lines apart.
                const double v = i < qsizetype(s.values.size()) ? s.values[size_t(i)] : 0;
                g.child(el(QStringLiteral("circle"))
                            .cls(QStringLiteral("chart__dot") + tone)
                            .attr(QStringLiteral("cx"), num(xAt(i))).attr(QStringLiteral("cy"), num(yAt(v)))
                            .attr(QStringLiteral("r"), QStringLiteral("3.5"))
                            .child(el(QStringLiteral("title")).add((several ? s.label + QStringLiteral(" · ") : QString()) + labels[i]
                                                                   + QStringLiteral(": ") + fmt(v))));
            }
        }
        svg.child(std::move(g));
    }
    Node axis = el(QStringLiteral("g")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true"));
    // Keeps about eight labels at most: 30 labels give (30 + 7) / 8 = 4, so every fourth is shown;
    // up to 8 labels give 1, so all are shown.
    const qsizetype labelEvery = std::max<qsizetype>(1, (count + 7) / 8);
    for (qsizetype i = 0; i < count; ++i) {
        // The last label is always shown; a regular one too close before it would print over it.
        if (i + 1 == count || (i % labelEvery == 0 && count - 1 - i >= labelEvery))
            axis.child(svgText(xAt(i), bottom + 20, labels[i], QStringLiteral("chart__label")));
    }
    svg.child(std::move(axis));

    Node figure = el(QStringLiteral("figure")).cls(QStringLiteral("chart")).child(std::move(svg));
    // Several series get a legend and a table with one column per series; this branch returns
    // before the two-column table below.
    if (several) {
        Node legend = el(QStringLiteral("ul")).cls(QStringLiteral("chart__legend chart__legend--inline"));
        for (const ChartSeries &s : series)
            legend.child(el(QStringLiteral("li"))
                             .child(el(QStringLiteral("span")).cls(QStringLiteral("chart__swatch tone-") + toneName(s.tone)).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")))
                             .child(el(QStringLiteral("span")).cls(QStringLiteral("chart__legend-label")).add(s.label)));
        figure.child(std::move(legend));
        // The numbers for readers: one row per label, one column per series.
        Node table = el(QStringLiteral("table")).cls(QStringLiteral("sr-only"));
        table.child(el(QStringLiteral("caption")).add(title));
        // The empty first cell sits above the column of row headers.
        Node head = el(QStringLiteral("tr")).child(el(QStringLiteral("td")));
        for (const ChartSeries &s : series)
            head.child(el(QStringLiteral("th")).attr(QStringLiteral("scope"), QStringLiteral("col")).add(s.label));
        table.child(el(QStringLiteral("thead")).child(std::move(head)));
        Node body = el(QStringLiteral("tbody"));
        for (qsizetype i = 0; i < count; ++i) {
            Node tr = el(QStringLiteral("tr")).child(el(QStringLiteral("th")).attr(QStringLiteral("scope"), QStringLiteral("row")).add(labels[i]));
            for (const ChartSeries &s : series)
                tr.child(el(QStringLiteral("td")).add(fmt(i < qsizetype(s.values.size()) ? s.values[size_t(i)] : 0)));
            body.child(std::move(tr));
        }
        return figure.child(table.child(std::move(body)));
    }
    // Single series: label and value rows. With no series at all, every value reads 0.
    std::vector<std::pair<QString, QString>> rows;
    for (qsizetype i = 0; i < count; ++i)
        rows.emplace_back(labels[i], fmt(series.empty() || i >= qsizetype(series[0].values.size()) ? 0 : series[0].values[size_t(i)]));
    return figure.child(dataTableFor(title, rows));
}

// Each segment is a circle whose dash covers its share of the circumference, shifted past the
// earlier segments. The rotated group makes the first segment start at the top.
Node ringChart(const QString &title, const std::vector<ChartSegment> &segments, const QString &centerText,
               const QString &centerCaption)
{
    constexpr int size = 200;
    constexpr double cx = size / 2.0, cy = size / 2.0, radius = 76, stroke = 22;
    // 2π × 76 ≈ 477.52 units of stroke.
    const double circumference = 2 * std::numbers::pi * radius;
    double total = 0;
    // Only positive values count, so a negative one neither draws nor shrinks the others.
    for (const ChartSegment &s : segments)
        total += std::max(0.0, s.value);
    Node svg = svgRoot(title, size, size, QStringLiteral("chart--ring"));
    svg.child(el(QStringLiteral("title")).add(title));
    // The track draws the full ring under the segments, so gaps and an all-zero chart still show a
    // ring.
    svg.child(el(QStringLiteral("circle")).cls(QStringLiteral("chart__ring-track"))
                  .attr(QStringLiteral("cx"), num(cx)).attr(QStringLiteral("cy"), num(cy)).attr(QStringLiteral("r"), num(radius))
                  .attr(QStringLiteral("stroke-width"), num(stroke)).attr(QStringLiteral("fill"), QStringLiteral("none")));
    double offset = 0;
    // SVG strokes a circle from the 3 o'clock position; −90° about the centre moves the start to
    // 12 o'clock.
    Node arcs = el(QStringLiteral("g")).attr(QStringLiteral("transform"), QStringLiteral("rotate(-90 %1 %2)").arg(num(cx), num(cy)));
    for (const ChartSegment &s : segments) {
        if (total <= 0 || s.value <= 0)
            continue;
        // Values 3 and 1 (total 4) give lengths 358.14 and 119.38.
        const double length = std::max(0.0, s.value) / total * circumference;
        // A small gap between segments keeps them apart.
        const double gap = segments.size() > 1 ? std::min(2.0, length / 2) : 0;
        arcs.child(el(QStringLiteral("circle"))
                       .cls(QStringLiteral("chart__ring-segment tone-") + toneName(s.tone))
                       .attr(QStringLiteral("cx"), num(cx)).attr(QStringLiteral("cy"), num(cy)).attr(QStringLiteral("r"), num(radius))
                       .attr(QStringLiteral("fill"), QStringLiteral("none"))
                       .attr(QStringLiteral("stroke-width"), num(stroke))
                       .attr(QStringLiteral("stroke-dasharray"), num(length - gap) + u' ' + num(circumference - length + gap))
                       .attr(QStringLiteral("stroke-dashoffset"), num(-offset))
                       .child(el(QStringLiteral("title")).add(s.label + QStringLiteral(": ") + core::formatNumber(s.value))));
        offset += length;
    }
    svg.child(std::move(arcs));
    // Shows centerText or the formatted total. Alone it is lowered to cy + 8; with a caption it
    // sits at cy + 2, above the caption at cy + 22.
    svg.child(svgText(cx, cy + (centerCaption.isEmpty() ? 8 : 2), centerText.isEmpty() ? core::formatNumber(total) : centerText,
                      QStringLiteral("chart__ring-value")));
    if (!centerCaption.isEmpty())
        svg.child(svgText(cx, cy + 22, centerCaption, QStringLiteral("chart__ring-caption")));
    // The legend lists every segment, including zero or negative ones that draw no arc.
    Node legend = el(QStringLiteral("ul")).cls(QStringLiteral("chart__legend"));
    for (const ChartSegment &s : segments) {
        legend.child(el(QStringLiteral("li"))
                         .child(el(QStringLiteral("span")).cls(QStringLiteral("chart__swatch tone-") + toneName(s.tone)).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")))
                         .child(el(QStringLiteral("span")).cls(QStringLiteral("chart__legend-label")).add(s.label))
                         .child(el(QStringLiteral("span")).cls(QStringLiteral("chart__legend-value")).add(core::formatNumber(s.value))));
    }
    return el(QStringLiteral("figure")).cls(QStringLiteral("chart chart--ring-figure")).child(std::move(svg)).child(std::move(legend));
}

} // namespace norvak::ui::components
