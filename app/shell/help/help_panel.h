#pragma once
// The "Yardım" button of the shell and its small, non-modal help panel: a prepared support
// e-mail, the set-up guide and the public FAQ and contact pages. Opening moves focus into the
// panel; Escape closes it and returns focus to the button; a press outside it closes it, and so
// does navigating elsewhere.
#include "app/core/store/session_scoped_store.h"
#include "app/ui/node.h"

#include <QUrl>
#include <functional>

namespace norvak::ui {
class ViewHost;
}

namespace norvak::shell {

inline const QString kSupportIntroducedKey = QStringLiteral("norvak.support.introduced");

class HelpPanel {
public:
    struct Deps {
        ui::ViewHost *view = nullptr;
        core::SessionScopedStore *sessionStore = nullptr;
        QString supportAddress;
        std::function<QString()> currentPath;
        std::function<void(const QString &path)> navigate;
        std::function<QUrl(const QString &sitePath)> siteLink;
        std::function<bool(const QUrl &)> openInBrowser;
        // The system mail handler.
        std::function<bool(const QUrl &)> openMail;
    };
    explicit HelpPanel(Deps deps);

    // The "Yardım" button for the top bar.
    ui::Node button();
    // The panel (nothing while closed).
    ui::Node panel();

    void open();
    void close(bool returnFocus = false);
    bool isOpen() const { return m_open; }
    bool introduced() const { return m_intro; }
    // The shell calls these: a pointer press that no inner element claimed, and a route change.
    void pressOutside();
    void navigated() { close(false); }

    static constexpr const char *kButtonId = "help-button";
    static constexpr const char *kPanelId = "help-panel";
    static constexpr const char *kCloseId = "help-panel-close";

private:
    Deps m_deps;
    bool m_open = false;
    bool m_intro = false;
};

} // namespace norvak::shell
