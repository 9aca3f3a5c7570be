/*
 * Keeps a modal dialog's open, busy and focus state and builds its markup; ConfirmDialog is built
 * on it. Each state change calls invalidate so the next render shows it, and focus requests are
 * queued to land on the new DOM. render wraps the panel in a backdrop with two focus sentinels
 * that keep Tab inside. ConfirmDialog runs its async action in a coroutine checked against a
 * generation counter, so a completion after the dialog is destroyed or asked again does nothing.
 */
#include "dialog.h"

#include "app/ui/view_host.h"

#include <QDebug>
#include <utility>

namespace norvak::ui::components {

ModalDialog::ModalDialog(ViewHost &view, QString id) : m_view(view), m_id(std::move(id)) {}

void ModalDialog::open(const QString &openerId, const QString &initialFocusId)
{
    // Opening clears a restore request and any busy state left from a previous use.
    m_openerId = openerId;
    m_restoreFocus = false;
    m_open = true;
    m_busy = false;
    m_view.invalidate();
    // Without an initial field the panel itself takes focus, which its tabindex of −1 allows.
    focusAfterRender(m_view, initialFocusId.isEmpty() ? m_id : initialFocusId);
}

void ModalDialog::openRestoringFocus(const QString &initialFocusId)
{
    // Remembered before the dialog takes focus: the page applies requests in order.
    m_view.rememberFocus(m_id);
    // open clears m_restoreFocus, so the flag must be set after it.
    open({}, initialFocusId);
    m_restoreFocus = true;
}

bool ModalDialog::close()
{
    // A busy dialog refuses, and the false result keeps userClose from firing onClosed.
    if (!m_open || m_busy)
        return false;
    m_open = false;
    m_view.invalidate();
    // exchange reads and clears the flag, so the next plain close returns focus to the opener
    // instead.
    if (std::exchange(m_restoreFocus, false))
        m_view.restoreFocus(m_id);
    else
        focusAfterRender(m_view, m_openerId);
    return true;
}

void ModalDialog::setBusy(bool busy)
{
    // Skipping an unchanged value avoids a needless render.
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_view.invalidate();
}

Node ModalDialog::render(const QString &title, Node body, std::vector<Node> footer, const QString &description,
                         const QString &size)
{
    if (!m_open)
        return fragment();
    // Escape and the close button go through here, so onClosed fires only when the close really
    // happened.
    auto userClose = [this] {
        if (close() && onClosed)
            onClosed();
    };
    // Focus that leaves the last control comes back to the first one, and the other way round.
    const QString lastId = m_id + QStringLiteral("-last");
    // The last footer control gets an id when it has none, so the top sentinel can send focus to
    // it.
    if (!footer.empty()) {
        Node &last = footer.back();
        if (last.attribute(QStringLiteral("id")).isEmpty())
            last.id(lastId);
    }
    // Read after the id is assigned; with no footer, backward Tab wraps to the close button.
    const QString wrapToEnd = footer.empty() ? closeButtonId() : footer.back().attribute(QStringLiteral("id"));
    Node panel = el(QStringLiteral("div"))
                     .cls(QStringLiteral("dialog") + (size.isEmpty() ? QString() : QStringLiteral(" dialog--") + size))
                     .id(m_id)
                     .attr(QStringLiteral("role"), QStringLiteral("dialog"))
                     .attr(QStringLiteral("aria-modal"), QStringLiteral("true"))
                     .attr(QStringLiteral("aria-labelledby"), titleId())
                     .attr(QStringLiteral("tabindex"), QStringLiteral("-1"))
                     .attr(QStringLiteral("data-prevent-keys"), QStringLiteral("Escape"))
                     .on(QStringLiteral("keydown"), [userClose](const Event &e) {
                         // Escape is blocked from the page and closes through userClose, so it
                         // does nothing while busy.
                         if (e.key == QLatin1String("Escape"))
                             userClose();
                     });
    if (m_busy)
        panel.attr(QStringLiteral("aria-busy"), QStringLiteral("true"));
    // Points at the description paragraph built below with the same id.
    if (!description.isEmpty())
        panel.attr(QStringLiteral("aria-describedby"), m_id + QStringLiteral("-description"));

    Node header = el(QStringLiteral("div")).cls(QStringLiteral("dialog__header"));
    Node heading = el(QStringLiteral("h2")).cls(QStringLiteral("dialog__title")).id(titleId()).add(title);
    if (m_eyebrow.isEmpty())
        header.child(std::move(heading));
    else
        header.child(el(QStringLiteral("div"))
                         .cls(QStringLiteral("dialog__heading"))
                         .child(el(QStringLiteral("p")).cls(QStringLiteral("dialog__eyebrow")).add(m_eyebrow))
                         .child(std::move(heading)));
    // The close button is disabled while busy.
    header.child(el(QStringLiteral("button"))
                     .attr(QStringLiteral("type"), QStringLiteral("button"))
                     .cls(QStringLiteral("dialog__close"))
                     .id(closeButtonId())
                     .attr(QStringLiteral("aria-label"), QStringLiteral("Kapat"))
                     .flag(QStringLiteral("disabled"), m_busy)
                     .on(QStringLiteral("click"), [userClose](const Event &) { userClose(); })
                     .child(el(QStringLiteral("span")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("×"))));
    // Backward Tab from the first control lands on this sentinel, which forwards focus to the end
    // of the dialog.
    panel.child(el(QStringLiteral("span")).cls(QStringLiteral("focus-sentinel")).attr(QStringLiteral("tabindex"), QStringLiteral("0"))
                    .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                    .on(QStringLiteral("focusin"), [this, wrapToEnd](const Event &) { m_view.focus(wrapToEnd); }));
    panel.child(std::move(header));
    Node content = el(QStringLiteral("div")).cls(QStringLiteral("dialog__body"));
    if (!description.isEmpty())
        content.child(el(QStringLiteral("p")).cls(QStringLiteral("dialog__description")).id(m_id + QStringLiteral("-description")).add(description));
    content.child(std::move(body));
    panel.child(std::move(content));
    if (!footer.empty())
        panel.child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("dialog__footer")), std::move(footer)));
    // Forward Tab past the last control wraps to the close button. While busy, that button is
    // disabled, so focus goes to the panel instead.
    panel.child(el(QStringLiteral("span")).cls(QStringLiteral("focus-sentinel")).attr(QStringLiteral("tabindex"), QStringLiteral("0"))
                    .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                    .on(QStringLiteral("focusin"), [this](const Event &) { m_view.focus(m_busy ? m_id : closeButtonId()); }));
    return el(QStringLiteral("div")).cls(QStringLiteral("dialog-backdrop")).key(m_id + QStringLiteral("-backdrop")).child(std::move(panel));
}

// ---- Confirmation ------------------------------------------------------------------------------

ConfirmDialog::ConfirmDialog(ViewHost &view, QString id, Translate translate)
    : m_dialog(view, std::move(id)), m_translate(std::move(translate))
{
}

void ConfirmDialog::ask(ConfirmOptions options, AsyncAction onConfirm, const QString &openerId)
{
    m_options = std::move(options);
    m_action = std::move(onConfirm);
    // The bump invalidates the completion of an action started by an earlier ask.
    ++*m_generation;
    // The safe choice has focus first.
    m_dialog.open(openerId, m_dialog.id() + QStringLiteral("-cancel"));
}

void ConfirmDialog::cancel()
{
    m_dialog.close();
}

namespace {

// Failures are logged and swallowed, so done still runs and the dialog leaves its busy state. The
// weak pointer does not keep the counter alive.
QCoro::Task<> runConfirmed(std::weak_ptr<int> alive, int generation, AsyncAction action, std::function<void()> done)
{
    try {
        if (action)
            co_await action();
    } catch (const std::exception &e) {
        qWarning() << "confirmed action failed:" << e.what();
    } catch (...) {
        qWarning() << "confirmed action failed";
    }
    const auto token = alive.lock();
    // done runs only if this ConfirmDialog still exists and no new ask came since the action
    // began.
    if (token && *token == generation)
        done();
}

} // namespace

void ConfirmDialog::confirm()
{
    if (m_dialog.busy())
        return; // a second click while the action runs does nothing
    // Busy is set first, which disables both buttons and blocks close until the action ends.
    m_dialog.setBusy(true);
    // done clears busy before closing, because close refuses while busy.
    runConfirmed(m_generation, *m_generation, m_action, [this] {
        m_dialog.setBusy(false);
        m_dialog.close();
    });
}

Node ConfirmDialog::render()
{
    if (!m_dialog.isOpen())
        return fragment();
    const bool busy = m_dialog.busy();
    // Labels from the options take precedence over the translated defaults.
    const QString cancelLabel = m_options.cancelLabel.isEmpty()
                                    ? translated(m_translate, QStringLiteral("common.cancel"), QStringLiteral("İptal"))
                                    : m_options.cancelLabel;
    const QString confirmLabel = m_options.confirmLabel.isEmpty()
                                     ? translated(m_translate, QStringLiteral("common.confirm"), QStringLiteral("Onayla"))
                                     : m_options.confirmLabel;
    std::vector<Node> footer;
    footer.push_back(components::button(cancelLabel, [this](const Event &) { cancel(); },
                                        buttonOptions(ButtonKind::Secondary, busy, m_dialog.id() + QStringLiteral("-cancel"))));
    // busyLabel replaces the confirm label only while the action runs.
    Node ok = components::button(busy && !m_options.busyLabel.isEmpty() ? m_options.busyLabel : confirmLabel,
                                 [this](const Event &) { confirm(); },
                                 buttonOptions(m_options.danger ? ButtonKind::Danger : ButtonKind::Primary, busy,
                                               m_dialog.id() + QStringLiteral("-confirm")));
    if (busy)
        ok.attr(QStringLiteral("aria-busy"), QStringLiteral("true"));
    footer.push_back(std::move(ok));
    // The body is empty; the message becomes the description, so aria-describedby announces it.
    return m_dialog.render(m_options.title, fragment(), std::move(footer), m_options.message, QStringLiteral("small"));
}

} // namespace norvak::ui::components
