#pragma once
// Stateless building blocks: page header, card, buttons, chips, badges, progress bar, notices and
// the loading / empty / error states every list and detail page shows.
#include "common.h"

#include <optional>

namespace norvak::ui::components {

// Page title block: small eyebrow above the title, optional description, actions on the right.
Node pageHeader(const QString &eyebrow, const QString &title, std::vector<Node> actions = {},
                const QString &description = {});

// A bordered surface; with a title it is a labelled section with a heading and optional actions.
Node card(Node body, const QString &title = {}, std::vector<Node> actions = {}, const QString &id = {});

enum class ButtonKind { Primary, Secondary, Ghost, Danger };
QString buttonClass(ButtonKind kind, bool small = false);

struct ButtonOptions {
    ButtonKind kind = ButtonKind::Secondary;
    bool disabled = false;
    bool small = false;
    QString id;
    QString ariaLabel; // when the visible text is not a full name (an icon, "Detay")
    QString type = QStringLiteral("button");
};
inline ButtonOptions buttonOptions(ButtonKind kind, bool disabled = false, const QString &id = {}, bool small = false)
{
    ButtonOptions o;
    o.kind = kind;
    o.disabled = disabled;
    o.id = id;
    o.small = small;
    return o;
}
Node button(const QString &label, Handler onClick, ButtonOptions options = {});
// A link that looks like a button (navigation, not an action).
Node linkButton(const QString &label, const QString &href, Handler onClick = {}, ButtonOptions options = {});

// The tone a status value is shown in (delivered → success, failed → danger, waiting → warning…).
Tone statusTone(const QString &status);
Node statusChip(const QString &label, Tone tone = Tone::Neutral);
// The generic status label of a value in its tone.
Node statusChipFor(const QString &status);

Node badge(const QString &text, Tone tone = Tone::Neutral, const QString &ariaLabel = {});

// A determinate bar (fraction 0..1) or, without a fraction, an indeterminate one.
Node progressBar(const QString &label, std::optional<double> fraction = std::nullopt, bool showPercent = true);

// Notice box ("Yönetici onayı gerekli" …); danger and warning notices are announced at once.
Node notice(Tone tone, const QString &title, const QString &text = {}, std::vector<Node> actions = {});

Node loadingState(const QString &text);
Node emptyState(const QString &text, std::vector<Node> actions = {}, const QString &title = {});
inline const QString kRetryLabel = QStringLiteral("Tekrar dene");
Node errorState(const QString &title, const QString &description, Handler retry,
                const QString &retryLabel = kRetryLabel);

// Visually hidden text for readers (a table caption, a live count).
Node srOnly(const QString &text);

} // namespace norvak::ui::components
