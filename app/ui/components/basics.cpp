/*
 * These functions build stateless UI nodes from their arguments: headers, cards, buttons, status
 * chips, badges, progress bars, notices and loading, empty or error states. Each one chains
 * element, class and attribute calls on a Node and returns it. Optional parts are added only when
 * their argument is non-empty. Accessibility attributes (roles, aria labels, hidden decorations)
 * are written beside the visible text so that readers hear meaningful phrases.
 */
#include "basics.h"

#include "app/core/format/labels.h"

#include <QJsonValue>
#include <QSet>
#include <cmath>

namespace norvak::ui::components {

Node pageHeader(const QString &eyebrow, const QString &title, std::vector<Node> actions, const QString &description)
{
    // The eyebrow and description paragraphs appear only when their text is non-empty. The h1
    // title is always written, and the actions wrapper appears only when actions exist.
    Node text = el(QStringLiteral("div")).cls(QStringLiteral("page-header__text"));
    if (!eyebrow.isEmpty())
        text.child(el(QStringLiteral("p")).cls(QStringLiteral("page-header__eyebrow")).add(eyebrow));
    text.child(el(QStringLiteral("h1")).cls(QStringLiteral("page-header__title")).add(title));
    if (!description.isEmpty())
        text.child(el(QStringLiteral("p")).cls(QStringLiteral("page-header__description")).add(description));
    Node header = el(QStringLiteral("header")).cls(QStringLiteral("page-header")).child(std::move(text));
    if (!actions.empty())
        header.child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("page-header__actions")), std::move(actions)));
    return header;
}

Node card(Node body, const QString &title, std::vector<Node> actions, const QString &id)
{
    // An untitled card is a plain div; a titled one becomes a section. Without a title, the header
    // and any actions are left out entirely.
    Node section = el(title.isEmpty() ? QStringLiteral("div") : QStringLiteral("section")).cls(QStringLiteral("card"));
    if (!id.isEmpty())
        section.id(id);
    if (!title.isEmpty()) {
        Node heading = el(QStringLiteral("h2")).cls(QStringLiteral("card__title")).add(title);
        // Without an id, the title labels the section directly. With id "fees", the heading gets
        // id "fees-title" and the section points to it through aria-labelledby.
        if (id.isEmpty()) {
            section.attr(QStringLiteral("aria-label"), title);
        } else {
            heading.id(id + QStringLiteral("-title"));
            section.attr(QStringLiteral("aria-labelledby"), id + QStringLiteral("-title"));
        }
        Node head = el(QStringLiteral("div")).cls(QStringLiteral("card__header")).child(std::move(heading));
        if (!actions.empty())
            head.child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("card__actions")), std::move(actions)));
        section.child(std::move(head));
    }
    section.child(el(QStringLiteral("div")).cls(QStringLiteral("card__body")).child(std::move(body)));
    return section;
}

QString buttonClass(ButtonKind kind, bool small)
{
    // Modifier classes add up in order; for example, Danger with small gives "btn btn--danger
    // btn--small".
    QString cls = QStringLiteral("btn");
    switch (kind) {
    case ButtonKind::Primary: cls += QStringLiteral(" btn--primary"); break;
    case ButtonKind::Secondary: cls += QStringLiteral(" btn--secondary"); break;
    case ButtonKind::Ghost: cls += QStringLiteral(" btn--ghost"); break;
    case ButtonKind::Danger: cls += QStringLiteral(" btn--danger"); break;
    }
    if (small)
        cls += QStringLiteral(" btn--small");
    return cls;
}

Node button(const QString &label, Handler onClick, ButtonOptions options)
{
    // The type attribute comes from options.type, which defaults to "button".
    Node b = el(QStringLiteral("button"))
                 .attr(QStringLiteral("type"), options.type)
                 .cls(buttonClass(options.kind, options.small))
                 .flag(QStringLiteral("disabled"), options.disabled)
                 .add(label);
    if (!options.id.isEmpty())
        b.id(options.id);
    if (!options.ariaLabel.isEmpty())
        b.attr(QStringLiteral("aria-label"), options.ariaLabel);
    // A disabled button gets no click handler at all, and a null onClick also binds nothing.
    if (onClick && !options.disabled)
        b.on(QStringLiteral("click"), std::move(onClick));
    return b;
}

Node linkButton(const QString &label, const QString &href, Handler onClick, ButtonOptions options)
{
    // Of the options, only kind, small, id and ariaLabel are read here.
    Node a = el(QStringLiteral("a")).attr(QStringLiteral("href"), href).cls(buttonClass(options.kind, options.small)).add(label);
    if (!options.id.isEmpty())
        a.id(options.id);
    if (!options.ariaLabel.isEmpty())
        a.attr(QStringLiteral("aria-label"), options.ariaLabel);
    // The handler is bound whenever one is given.
    if (onClick)
        a.on(QStringLiteral("click"), std::move(onClick));
    return a;
}

Tone statusTone(const QString &status)
{
    static const QSet<QString> success = {
        QStringLiteral("ACTIVE"),    QStringLiteral("APPROVED"),   QStringLiteral("DELIVERED"),
        QStringLiteral("READ"),      QStringLiteral("COMPLETED"),  QStringLiteral("HEALTHY"),
        QStringLiteral("READY"),     QStringLiteral("AVAILABLE"),  QStringLiteral("CONFIGURED"),
        QStringLiteral("SENT"),      QStringLiteral("DECIDED")};
    static const QSet<QString> warning = {
        QStringLiteral("PENDING"),           QStringLiteral("WAITING"),  QStringLiteral("PENDING_APPROVAL"),
        QStringLiteral("AWAITING_REVIEW"),   QStringLiteral("PARTIAL"),  QStringLiteral("DEGRADED"),
        QStringLiteral("INCOMPLETE"),        QStringLiteral("CONFIGURED_UNVERIFIED"),
        QStringLiteral("NOT_READY"),         QStringLiteral("ADJOURNED"), QStringLiteral("INVITED"),
        QStringLiteral("EXPIRED"),           QStringLiteral("SUSPENDED")};
    static const QSet<QString> info = {
        QStringLiteral("PROCESSING"), QStringLiteral("QUEUED"),     QStringLiteral("PROVIDER_QUEUED"),
        QStringLiteral("SENDING"),    QStringLiteral("DELIVERING"), QStringLiteral("SCHEDULED"),
        QStringLiteral("OPEN"),       QStringLiteral("DRAFT"),      QStringLiteral("AI_GENERATED"),
        QStringLiteral("APPEAL")};
    static const QSet<QString> danger = {
        QStringLiteral("FAILED"),      QStringLiteral("REJECTED"),      QStringLiteral("BLOCKED"),
        QStringLiteral("UNHEALTHY"),   QStringLiteral("UNAVAILABLE"),   QStringLiteral("REVOKED")};
    // Input is trimmed and upper-cased before lookup, so " pending_approval" matches
    // PENDING_APPROVAL and gives Warning. No value appears in two sets. Anything unlisted,
    // including an empty string, falls through to Neutral.
    const QString s = status.trimmed().toUpper();
    if (success.contains(s))
        return Tone::Success;
    if (warning.contains(s))
        return Tone::Warning;
    if (info.contains(s))
        return Tone::Info;
    if (danger.contains(s))
        return Tone::Danger;
    return Tone::Neutral;
}

Node statusChip(const QString &label, Tone tone)
{
    return el(QStringLiteral("span"))
        .cls(QStringLiteral("chip chip--") + toneName(tone))
        .child(el(QStringLiteral("span")).cls(QStringLiteral("chip__dot")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")))
        .add(label);
}

Node statusChipFor(const QString &status)
{
    // The raw status goes to statusTone, which normalises it. It is also wrapped in a QJsonValue
    // for the label lookup.
    return statusChip(core::statusLabel(QJsonValue(status)), statusTone(status));
}

Node badge(const QString &text, Tone tone, const QString &ariaLabel)
{
    Node b = el(QStringLiteral("span")).cls(QStringLiteral("badge badge--") + toneName(tone)).add(text);
    // With an aria label the node is rebuilt, replacing the plain one. The visible text is hidden
    // from readers and the sr-only phrase is read instead.
    if (!ariaLabel.isEmpty()) {
        // The reader hears the full phrase ("12 bekleyen") instead of the bare number.
        b = el(QStringLiteral("span"))
                .cls(QStringLiteral("badge badge--") + toneName(tone))
                .child(el(QStringLiteral("span")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(text))
                .child(srOnly(ariaLabel));
    }
    return b;
}

Node progressBar(const QString &label, std::optional<double> fraction, bool showPercent)
{
    Node bar = el(QStringLiteral("div")).cls(QStringLiteral("progress")).attr(QStringLiteral("role"), QStringLiteral("progressbar"))
                   .attr(QStringLiteral("aria-label"), label)
                   .attr(QStringLiteral("aria-valuemin"), QStringLiteral("0"))
                   .attr(QStringLiteral("aria-valuemax"), QStringLiteral("100"));
    Node track = el(QStringLiteral("div")).cls(QStringLiteral("progress__track"));
    QString percentText;
    if (fraction) {
        // The fraction is clamped to 0..1 before scaling, so 1.7 reports 100 and -0.2 reports 0.
        // For 0.437, 43.7 rounds to 44.
        const int percent = static_cast<int>(std::lround(std::clamp(*fraction, 0.0, 1.0) * 100));
        bar.attr(QStringLiteral("aria-valuenow"), QString::number(percent));
        // The percent sign comes before the number, as in "%44".
        percentText = QStringLiteral("%") + QString::number(percent);
        // Widths come from the stylesheet in steps of 5%, since no inline style is written.
        const int step = static_cast<int>(std::lround(percent / 5.0)) * 5;
        track.child(el(QStringLiteral("div")).cls(QStringLiteral("progress__fill w-") + QString::number(step)));
    } else {
        // Without a fraction there is no aria-valuenow and the fill has no width class. The
        // percent is never shown here, even when showPercent is true.
        bar.cls(QStringLiteral("progress--indeterminate"));
        track.child(el(QStringLiteral("div")).cls(QStringLiteral("progress__fill")));
    }
    Node head = el(QStringLiteral("div")).cls(QStringLiteral("progress__label"))
                    .child(el(QStringLiteral("span")).add(label));
    // The percent label appears only for a determinate bar with showPercent set.
    if (fraction && showPercent)
        head.child(el(QStringLiteral("span")).cls(QStringLiteral("progress__value")).add(percentText));
    return bar.child(std::move(head)).child(std::move(track));
}

Node notice(Tone tone, const QString &title, const QString &text, std::vector<Node> actions)
{
    Node box = el(QStringLiteral("div")).cls(QStringLiteral("notice notice--") + toneName(tone));
    // Only Danger and Warning use role alert; every other tone uses the quieter role status.
    if (tone == Tone::Danger || tone == Tone::Warning)
        box.attr(QStringLiteral("role"), QStringLiteral("alert"));
    else
        box.attr(QStringLiteral("role"), QStringLiteral("status"));
    Node body = el(QStringLiteral("div")).cls(QStringLiteral("notice__body"));
    if (!title.isEmpty())
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("notice__title")).add(title));
    if (!text.isEmpty())
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("notice__text")).add(text));
    box.child(std::move(body));
    if (!actions.empty())
        box.child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("notice__actions")), std::move(actions)));
    return box;
}

Node loadingState(const QString &text)
{
    // The polite live region announces the loading text without interrupting. The spinner is
    // decorative and hidden from readers.
    return el(QStringLiteral("div"))
        .cls(QStringLiteral("state state--loading"))
        .attr(QStringLiteral("role"), QStringLiteral("status"))
        .attr(QStringLiteral("aria-live"), QStringLiteral("polite"))
        .child(el(QStringLiteral("span")).cls(QStringLiteral("spinner")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")))
        .child(el(QStringLiteral("p")).cls(QStringLiteral("state__text")).add(text));
}

Node emptyState(const QString &text, std::vector<Node> actions, const QString &title)
{
    Node box = el(QStringLiteral("div")).cls(QStringLiteral("state state--empty"));
    box.child(el(QStringLiteral("span")).cls(QStringLiteral("state__icon")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")));
    if (!title.isEmpty())
        box.child(el(QStringLiteral("p")).cls(QStringLiteral("state__title")).add(title));
    // The text paragraph is written even when text is empty, while the title paragraph needs a
    // non-empty title.
    box.child(el(QStringLiteral("p")).cls(QStringLiteral("state__text")).add(text));
    if (!actions.empty())
        box.child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("state__actions")), std::move(actions)));
    return box;
}

Node errorState(const QString &title, const QString &description, Handler retry, const QString &retryLabel)
{
    // The title is always shown. The retry button appears only when a retry handler exists, and it
    // uses default ButtonOptions, so it is a secondary button of type button.
    Node box = el(QStringLiteral("div")).cls(QStringLiteral("state state--error")).attr(QStringLiteral("role"), QStringLiteral("alert"));
    box.child(el(QStringLiteral("span")).cls(QStringLiteral("state__icon")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")));
    box.child(el(QStringLiteral("p")).cls(QStringLiteral("state__title")).add(title));
    if (!description.isEmpty())
        box.child(el(QStringLiteral("p")).cls(QStringLiteral("state__text")).add(description));
    if (retry)
        box.child(el(QStringLiteral("div")).cls(QStringLiteral("state__actions")).child(button(retryLabel, std::move(retry))));
    return box;
}

Node srOnly(const QString &text)
{
    // The text is hidden visually only through the stylesheet's sr-only class; the node itself
    // carries no aria attributes.
    return el(QStringLiteral("span")).cls(QStringLiteral("sr-only")).add(text);
}

} // namespace norvak::ui::components
