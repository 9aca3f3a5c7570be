/*
 * Builds three screens that stand on their own, each from the ui element builder: a loading
 * indicator, an error card with a reload button, and a placeholder for a route. Each function
 * returns a new node tree and keeps no state, so it can be called on every render.
 */
#include "start_screens.h"

namespace norvak::shell {

using ui::el;

// The status role with a polite live region lets a screen reader announce the label in the
// visually hidden span. The brand mark and the bar are hidden from it.
ui::Node loadingScreen(const QString &label)
{
    return el(QStringLiteral("div"))
        .cls(QStringLiteral("app-loading"))
        .attr(QStringLiteral("role"), QStringLiteral("status"))
        .attr(QStringLiteral("aria-live"), QStringLiteral("polite"))
        .child(el(QStringLiteral("div")).cls(QStringLiteral("brand-mark")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("N")))
        .child(el(QStringLiteral("div")).cls(QStringLiteral("app-loading-bar")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).child(el(QStringLiteral("span"))))
        .child(el(QStringLiteral("span")).cls(QStringLiteral("visually-hidden")).add(label));
}

// The click handler keeps its own copy of reload and calls it with no check. An empty reload would
// throw std::bad_function_call when the button is pressed.
ui::Node errorScreen(std::function<void()> reload)
{
    return el(QStringLiteral("main"))
        .cls(QStringLiteral("app-error"))
        .attr(QStringLiteral("role"), QStringLiteral("alert"))
        .child(el(QStringLiteral("div"))
                   .cls(QStringLiteral("app-error-card"))
                   .child(el(QStringLiteral("h1")).add(QStringLiteral("Sayfa yüklenemedi")))
                   .child(el(QStringLiteral("p")).add(QStringLiteral(
                       "Uygulama beklenmeyen bir hatayla karşılaştı. Güncel dosyaları yüklemek için sayfayı yenileyin.")))
                   .child(el(QStringLiteral("button"))
                              .attr(QStringLiteral("type"), QStringLiteral("button"))
                              .cls(QStringLiteral("btn btn-primary"))
                              .on(QStringLiteral("click"), [reload](const ui::Event &) { reload(); })
                              .add(QStringLiteral("Sayfayı yenile"))));
}

// The path is shown as given, in a code element, so the user sees which route they reached.
ui::Node placeholderScreen(const QString &title, const QString &path)
{
    return el(QStringLiteral("section"))
        .cls(QStringLiteral("placeholder-screen"))
        .child(el(QStringLiteral("h1")).add(title))
        .child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(QStringLiteral("Bu sayfa hazırlanıyor.")))
        .child(el(QStringLiteral("code")).add(path));
}

} // namespace norvak::shell
