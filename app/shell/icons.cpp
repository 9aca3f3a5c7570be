/*
 * Provides the shell's inline SVG icons and its logo as ui::Node trees. Icon path data sits in one
 * function-local static hash, built on first use and shared by every later call. icon() wraps one
 * named path in a 24-unit viewBox and hides it from assistive technology. logo() builds a fixed
 * mark in a 128-unit box from a tile, a letter path and a dot; it is announced as an image only
 * when alt text is given.
 */
#include "icons.h"

#include <QHash>

namespace norvak::shell {

namespace {
// As a function-local static, the hash is initialised once, on the first call, thread-safely under
// C++11 rules. The returned reference stays valid for the rest of the program.
const QHash<QString, QString> &paths()
{
    static const QHash<QString, QString> p{
        {QStringLiteral("overview"), QStringLiteral("M4 4h7v7H4zM13 4h7v4h-7zM13 10h7v10h-7zM4 13h7v7H4z")},
        {QStringLiteral("clients"), QStringLiteral("M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM2 21v-1a6 6 0 0 1 6-6h2a6 6 0 0 1 6 6v1M17 3.5a4 4 0 0 1 0 7M22 21v-1a6 6 0 0 0-4-5.6")},
        {QStringLiteral("cases"), QStringLiteral("M3 7h18v13H3zM8 7V4h8v3M3 12h18")},
        {QStringLiteral("hearings"), QStringLiteral("M4 5h16v15H4zM4 10h16M8 3v4M16 3v4")},
        {QStringLiteral("documents"), QStringLiteral("M6 3h8l5 5v13H6zM14 3v5h5M9 13h7M9 17h7")},
        {QStringLiteral("approvals"), QStringLiteral("M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM8 12l3 3 5-6")},
        {QStringLiteral("communications"), QStringLiteral("M4 5h16v11H8l-4 4zM8 9h8M8 12h5")},
        {QStringLiteral("portal"), QStringLiteral("M4 12a8 8 0 1 0 16 0 8 8 0 0 0-16 0zM4 12h16M12 4c2.5 2.5 2.5 13.5 0 16M12 4c-2.5 2.5-2.5 13.5 0 16")},
        {QStringLiteral("knowledge"), QStringLiteral("M4 5a2 2 0 0 1 2-2h13v16H6a2 2 0 0 0-2 2zM4 21V5M9 8h6")},
        {QStringLiteral("action"), QStringLiteral("M13 3L5 14h6l-1 7 8-11h-6z")},
        {QStringLiteral("history"), QStringLiteral("M12 21a9 9 0 1 0-9-9M3 12V7M3 12h5M12 7v5l3 2")},
        {QStringLiteral("timeline"), QStringLiteral("M8 6h12M8 12h12M8 18h12M4 6h.01M4 12h.01M4 18h.01")},
        {QStringLiteral("team"), QStringLiteral("M12 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21v-1a7 7 0 0 1 16 0v1")},
        {QStringLiteral("settings"), QStringLiteral("M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM12 2v3M12 19v3M4.2 4.2l2.1 2.1M17.7 17.7l2.1 2.1M2 12h3M19 12h3M4.2 19.8l2.1-2.1M17.7 6.3l2.1-2.1")},
        {QStringLiteral("bridge"), QStringLiteral("M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1")},
        {QStringLiteral("search"), QStringLiteral("M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM20 20l-4-4")},
        {QStringLiteral("menu"), QStringLiteral("M4 6h16M4 12h16M4 18h16")},
        {QStringLiteral("close"), QStringLiteral("M6 6l12 12M18 6L6 18")},
        {QStringLiteral("logout"), QStringLiteral("M15 4h4v16h-4M10 8l-4 4 4 4M6 12h10")},
        {QStringLiteral("profile"), QStringLiteral("M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM5 21a7 7 0 0 1 14 0")},
        {QStringLiteral("chevron"), QStringLiteral("M6 9l6 6 6-6")},
        {QStringLiteral("shield"), QStringLiteral("M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6zM9 12l2 2 4-4")},
        {QStringLiteral("check"), QStringLiteral("M5 12l5 5 9-10")},
        {QStringLiteral("bell"), QStringLiteral("M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 20a2 2 0 0 0 4 0")},
    };
    return p;
}
} // namespace

// An unknown name is not an error: QHash::value returns an empty string, so the svg gets a path
// with an empty d attribute and draws nothing. Names match exactly, including case.
ui::Node icon(const QString &name, const QString &cls)
{
    // Each icon is marked aria-hidden and not focusable, so the control that carries it must
    // supply its own accessible name.
    return ui::el(QStringLiteral("svg"))
        .cls(cls)
        .attr(QStringLiteral("viewBox"), QStringLiteral("0 0 24 24"))
        .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
        .attr(QStringLiteral("focusable"), QStringLiteral("false"))
        .child(ui::el(QStringLiteral("path")).attr(QStringLiteral("d"), paths().value(name)));
}

// Every call builds a new tree; nothing is cached, unlike the icon paths.
ui::Node logo(const QString &cls, const QString &alt)
{
    ui::Node svg = ui::el(QStringLiteral("svg")).cls(cls).attr(QStringLiteral("viewBox"), QStringLiteral("0 0 128 128"));
    // An empty alt marks the mark decorative with aria-hidden. Otherwise role img with aria-label
    // makes the whole svg one named image.
    if (alt.isEmpty())
        svg.attr(QStringLiteral("aria-hidden"), QStringLiteral("true"));
    else
        svg.attr(QStringLiteral("role"), QStringLiteral("img")).attr(QStringLiteral("aria-label"), alt);
    // focusable false is set in both cases. rx 30 rounds the tile corners, and the dot sits at
    // 96,96 with radius 6 in the 128-unit box.
    return svg.attr(QStringLiteral("focusable"), QStringLiteral("false"))
        .child(ui::el(QStringLiteral("rect")).cls(QStringLiteral("logo__tile")).attr(QStringLiteral("width"), QStringLiteral("128")).attr(QStringLiteral("height"), QStringLiteral("128")).attr(QStringLiteral("rx"), QStringLiteral("30")))
        .child(ui::el(QStringLiteral("path")).cls(QStringLiteral("logo__letter")).attr(QStringLiteral("d"), QStringLiteral("M38 96V32h14l26 40V32h12v64H76L50 56v40z")))
        .child(ui::el(QStringLiteral("circle")).cls(QStringLiteral("logo__dot")).attr(QStringLiteral("cx"), QStringLiteral("96")).attr(QStringLiteral("cy"), QStringLiteral("96")).attr(QStringLiteral("r"), QStringLiteral("6")));
}

} // namespace norvak::shell
