#pragma once
// Modal dialog and confirmation dialog. Opening moves focus into the dialog; closing returns it to
// the element that opened it. Escape and the close button close it, except while it is busy (a
// request it started is running). Tab stays inside the dialog.
#include "action.h"

namespace norvak::ui::components {

class ModalDialog {
public:
    ModalDialog(ViewHost &view, QString id);

    // openerId: the element focus returns to on close. initialFocusId: the element that receives
    // focus on open (the first field); the dialog itself when empty.
    void open(const QString &openerId = {}, const QString &initialFocusId = {});
    // For a dialog no element opened (a keyboard shortcut): the page remembers where focus was and
    // closing gives it back there.
    void openRestoringFocus(const QString &initialFocusId = {});
    // Closes unless busy; returns whether it closed.
    bool close();
    bool isOpen() const { return m_open; }
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    const QString &id() const { return m_id; }
    // A small line above the title ("Hızlı arama").
    void setEyebrow(QString eyebrow) { m_eyebrow = std::move(eyebrow); }

    // Called after the dialog was closed by the user (Escape, close button, Cancel).
    std::function<void()> onClosed;

    // Nothing while closed. The footer holds the dialog's buttons, the primary one last.
    Node render(const QString &title, Node body, std::vector<Node> footer = {}, const QString &description = {},
                const QString &size = {});

    QString titleId() const { return m_id + QStringLiteral("-title"); }
    QString closeButtonId() const { return m_id + QStringLiteral("-close"); }

private:
    ViewHost &m_view;
    QString m_id;
    QString m_openerId;
    QString m_eyebrow;
    bool m_restoreFocus = false;
    bool m_open = false;
    bool m_busy = false;
};

struct ConfirmOptions {
    QString title;
    QString message;
    QString confirmLabel; // default: common.confirm ("Onayla")
    QString cancelLabel;  // default: common.cancel ("İptal")
    QString busyLabel;    // shown on the confirm button while the action runs
    bool danger = false;  // destructive actions get the danger button
};

// Asks before an action; runs it on confirmation with the dialog busy, then closes. The action
// reports its own failure (a toast or an inline message); the dialog closes when it ends either way.
class ConfirmDialog {
public:
    ConfirmDialog(ViewHost &view, QString id, Translate translate = {});

    void ask(ConfirmOptions options, AsyncAction onConfirm, const QString &openerId = {});
    bool isOpen() const { return m_dialog.isOpen(); }
    bool busy() const { return m_dialog.busy(); }
    void cancel();
    Node render();

private:
    void confirm();
    ModalDialog m_dialog;
    Translate m_translate;
    ConfirmOptions m_options;
    AsyncAction m_action;
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

} // namespace norvak::ui::components
