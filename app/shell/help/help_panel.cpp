/*
 * Renders the help button and, while open, the support panel as node trees for the view host.
 * m_open is the only open state: open and close flip it, ask for focus after the next render and
 * invalidate the view so that button() and panel() are rebuilt. Links act through the optional
 * callbacks in Deps, and each is skipped when unset.
 */
#include "app/shell/help/help_panel.h"

#include "app/core/legal/support_mail.h"
#include "app/ui/components/basics.h"
#include "app/ui/view_host.h"

namespace norvak::shell {

using namespace norvak::ui;
using namespace norvak::ui::components;

// Without a session store the intro never shows. With one, the key is set here at construction, so
// only the first panel built in that session gets m_intro.
HelpPanel::HelpPanel(Deps deps) : m_deps(std::move(deps))
{
    // The first shell of a session introduces the button once; later ones show it plainly.
    if (m_deps.sessionStore && !m_deps.sessionStore->value(kSupportIntroducedKey)) {
        m_intro = true;
        m_deps.sessionStore->setValue(kSupportIntroducedKey, QStringLiteral("1"));
    }
}

// Focus is requested for the close button after the next render, since it exists only once the
// panel is drawn.
void HelpPanel::open()
{
    m_open = true;
    focusAfterRender(*m_deps.view, QString::fromLatin1(kCloseId));
    m_deps.view->invalidate();
}

// Does nothing when already closed. The help button, close button and Escape pass true to put
// focus back on the help button; outside presses and the setup link pass false.
void HelpPanel::close(bool returnFocus)
{
    if (!m_open)
        return;
    m_open = false;
    if (returnFocus)
        focusAfterRender(*m_deps.view, QString::fromLatin1(kButtonId));
    m_deps.view->invalidate();
}

void HelpPanel::pressOutside()
{
    close(false);
}

Node HelpPanel::button()
{
    // The click toggles: when open it calls close(true), otherwise open(). aria-expanded follows
    // m_open.
    Node b = el(QStringLiteral("button"))
                 .attr(QStringLiteral("type"), QStringLiteral("button"))
                 .id(QString::fromLatin1(kButtonId))
                 .cls(QStringLiteral("help-button") + (m_intro ? QStringLiteral(" help-button--intro") : QString()))
                 .attr(QStringLiteral("aria-expanded"), m_open ? QStringLiteral("true") : QStringLiteral("false"))
                 .attr(QStringLiteral("aria-controls"), QString::fromLatin1(kPanelId))
                 .on(QStringLiteral("click"), [this](const Event &) { m_open ? close(true) : open(); })
                 // A press on the button is not a press outside the panel.
                 .on(QStringLiteral("pointerdown"), [](const Event &) {})
                 .add(QStringLiteral("Yardım"));
    return b;
}

Node HelpPanel::panel()
{
    // A closed panel renders as an empty fragment, so its ids and handlers exist only while it is
    // open.
    if (!m_open)
        return fragment();
    // Each entry is a list item holding the link, restyled and given a title span and a
    // description span.
    auto entry = [](const QString &title, const QString &text, Node link) {
        return el(QStringLiteral("li")).cls(QStringLiteral("help-panel__entry")).child(std::move(link.cls(QStringLiteral("help-panel__link"))
                                                                                                .child(el(QStringLiteral("span")).cls(QStringLiteral("help-panel__title")).add(title))
                                                                                                .child(el(QStringLiteral("span")).cls(QStringLiteral("help-panel__text")).add(text))));
    };
    // The current page, when a provider is set, is passed into the support mail link; otherwise an
    // empty page is passed.
    const QString page = m_deps.currentPath ? m_deps.currentPath() : QString();
    const QString mail = core::supportMailLink(m_deps.supportAddress, QStringLiteral("Norvak destek talebi"), page);
    // The href keeps the mail address on the link, while the click hands it to openMail when that
    // is set.
    Node mailLink = el(QStringLiteral("a")).attr(QStringLiteral("href"), mail).on(QStringLiteral("click"), [this, mail](const Event &) {
        if (m_deps.openMail)
            m_deps.openMail(QUrl(mail));
    });
    // Closes without returning focus, because navigate then moves to another route.
    Node setupLink = el(QStringLiteral("a")).attr(QStringLiteral("href"), QStringLiteral("#/app/overview#kurulum")).on(QStringLiteral("click"), [this](const Event &) {
        close(false);
        if (m_deps.navigate)
            m_deps.navigate(QStringLiteral("/app/overview#kurulum"));
    });
    // Without a siteLink callback the href is an empty string and openInBrowser receives an empty
    // URL.
    auto siteLink = [this](const QString &path) {
        const QUrl url = m_deps.siteLink ? m_deps.siteLink(path) : QUrl();
        return el(QStringLiteral("a")).attr(QStringLiteral("href"), url.toString()).attr(QStringLiteral("target"), QStringLiteral("_blank"))
            .attr(QStringLiteral("rel"), QStringLiteral("noopener"))
            .on(QStringLiteral("click"), [this, url](const Event &) {
                if (m_deps.openInBrowser)
                    m_deps.openInBrowser(url);
            });
    };

    Node list = el(QStringLiteral("ul")).cls(QStringLiteral("help-panel__entries"));
    list.child(entry(QStringLiteral("Destek talebi gönderin"), QStringLiteral("E-postayla yazın: ") + m_deps.supportAddress, std::move(mailLink)));
    list.child(entry(QStringLiteral("Kurulum yardımı"), QStringLiteral("UYAP, WhatsApp, SMS ve e-posta bağlantı rehberi"), std::move(setupLink)));
    list.child(entry(QStringLiteral("Sık sorulan sorular"), QStringLiteral("Ürün, UYAP, AI onayı ve paketler"), siteLink(QStringLiteral("/sss"))));
    list.child(entry(QStringLiteral("Bize ulaşın"), QStringLiteral("Hesap, ödeme ve gizlilik konuları"), siteLink(QStringLiteral("/destek"))));

    // Escape inside the panel closes it and returns focus to the help button. The panel's empty
    // pointerdown handler marks presses inside it the same way the button's does.
    return el(QStringLiteral("section"))
        .id(QString::fromLatin1(kPanelId))
        .cls(QStringLiteral("help-panel"))
        .attr(QStringLiteral("role"), QStringLiteral("dialog"))
        .attr(QStringLiteral("aria-modal"), QStringLiteral("false"))
        .attr(QStringLiteral("aria-labelledby"), QStringLiteral("help-panel-heading"))
        .attr(QStringLiteral("data-prevent-keys"), QStringLiteral("Escape"))
        .on(QStringLiteral("keydown"), [this](const Event &e) {
            if (e.key == QLatin1String("Escape"))
                close(true);
        })
        .on(QStringLiteral("pointerdown"), [](const Event &) {})
        .child(el(QStringLiteral("div"))
                   .cls(QStringLiteral("help-panel__head"))
                   .child(el(QStringLiteral("h2")).id(QStringLiteral("help-panel-heading")).add(QStringLiteral("Yardıma mı ihtiyacınız var?")))
                   .child(el(QStringLiteral("button"))
                              .attr(QStringLiteral("type"), QStringLiteral("button"))
                              .id(QString::fromLatin1(kCloseId))
                              .cls(buttonClass(ButtonKind::Ghost, true) + QStringLiteral(" help-panel__close"))
                              .attr(QStringLiteral("aria-label"), QStringLiteral("Destek panelini kapat"))
                              .on(QStringLiteral("click"), [this](const Event &) { close(true); })
                              .child(el(QStringLiteral("span")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("\u00d7")))))
        .child(el(QStringLiteral("p")).cls(QStringLiteral("help-panel__intro")).add(QStringLiteral("Bir sorun olursa Norvak desteği hemen burada.")))
        .child(std::move(list));
}

} // namespace norvak::shell
