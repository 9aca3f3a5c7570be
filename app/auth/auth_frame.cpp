/*
 * Builds the shared layout of the account screens as a tree of ui::Node elements. A main panel
 * holds a brand link, the caller's overline, title and subtitle, the given content and a row of
 * legal links; beside it sits a fixed aside with a status chip and two points. The content node is
 * moved into the panel. The click handlers capture the workspace by reference, so the workspace
 * must outlive the rendered nodes.
 */
#include "auth_frame.h"

#include "app/shell/app_services.h"
#include "app/shell/icons.h"
#include "app/shell/workspace.h"
#include "app/ui/components/basics.h"
#include "host/src/system_browser.h"

namespace norvak::auth {

using ui::el;

namespace {

// A legalLink hook set on the workspace replaces the default anchor entirely; otherwise the link
// points at the public-site address that the endpoints build from the path.
ui::Node siteLink(shell::Workspace &workspace, const QString &path, const QString &label)
{
    if (workspace.legalLink)
        return workspace.legalLink(path, label);
    const QUrl url = workspace.services().endpoints.siteLink(path);
    // The href carries the full URL, but the click opens it in the system browser. When the
    // services have no browser, as when the application runs without a host, the click does
    // nothing.
    return el(QStringLiteral("a"))
        .cls(QStringLiteral("auth-legal__link"))
        .attr(QStringLiteral("href"), url.toString())
        .on(QStringLiteral("click"), [&workspace, url](const ui::Event &) {
            if (host::SystemBrowser *browser = workspace.services().browser())
                browser->open(url);
        })
        .add(label);
}

ui::Node point(const QString &title, const QString &text)
{
    return el(QStringLiteral("li"))
        .cls(QStringLiteral("auth-aside__point"))
        .child(el(QStringLiteral("span")).cls(QStringLiteral("auth-aside__tick")).child(shell::icon(QStringLiteral("check"))))
        .child(el(QStringLiteral("div"))
                   .child(el(QStringLiteral("strong")).add(title))
                   .child(el(QStringLiteral("p")).add(text)));
}

} // namespace

ui::Node authFrame(shell::Workspace &workspace, const AuthFrameText &text, ui::Node content)
{
    // The four links keep this order; each path is resolved through siteLink, so the workspace
    // hook, if set, applies to all of them.
    ui::Node legal = el(QStringLiteral("nav")).cls(QStringLiteral("auth-legal")).attr(QStringLiteral("aria-label"), QStringLiteral("Yasal ve destek bağlantıları"));
    legal.child(siteLink(workspace, QStringLiteral("/gizlilik"), QStringLiteral("Gizlilik")));
    legal.child(siteLink(workspace, QStringLiteral("/kullanim-kosullari"), QStringLiteral("Kullanım koşulları")));
    legal.child(siteLink(workspace, QStringLiteral("/hesap-ve-veri-silme"), QStringLiteral("Hesap silme")));
    legal.child(siteLink(workspace, QStringLiteral("/destek"), QStringLiteral("Destek")));

    // The click routes to the sign-in screen through the workspace router, and the hash href names
    // the same location.
    ui::Node brand = el(QStringLiteral("a"))
                         .cls(QStringLiteral("auth-brand"))
                         .attr(QStringLiteral("href"), QStringLiteral("#/app/login"))
                         .on(QStringLiteral("click"), [&workspace](const ui::Event &) { workspace.router().navigate(QStringLiteral("/app/login")); })
                         .child(shell::logo(QStringLiteral("auth-brand__logo"), QStringLiteral("Norvak")))
                         .child(el(QStringLiteral("span")).cls(QStringLiteral("auth-brand__name")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("Norvak")));

    ui::Node panel = el(QStringLiteral("section"))
                         .cls(QStringLiteral("auth-panel"))
                         .child(std::move(brand))
                         .child(el(QStringLiteral("p")).cls(QStringLiteral("auth-overline")).add(text.overline))
                         .child(el(QStringLiteral("h1")).cls(QStringLiteral("auth-title")).add(text.title))
                         .child(el(QStringLiteral("p")).cls(QStringLiteral("auth-subtitle")).add(text.subtitle))
                         .child(el(QStringLiteral("div")).cls(QStringLiteral("auth-content")).child(std::move(content)))
                         .child(std::move(legal));

    // The aside's texts are fixed and do not depend on AuthFrameText.
    ui::Node aside = el(QStringLiteral("aside"))
                         .cls(QStringLiteral("auth-aside"))
                         .child(ui::components::statusChip(QStringLiteral("Kontrollü akış"), ui::components::Tone::Accent))
                         .child(el(QStringLiteral("h2")).cls(QStringLiteral("auth-aside__title")).add(QStringLiteral("Belgeden müvekkil bilgilendirmesine, avukat kontrolüyle.")))
                         .child(el(QStringLiteral("p")).cls(QStringLiteral("auth-aside__text")).add(QStringLiteral(
                             "Kaynaklı analiz, çok dilli brief ve iletişim geçmişi aynı çalışma alanında buluşur.")))
                         .child(el(QStringLiteral("ul"))
                                    .cls(QStringLiteral("auth-aside__points"))
                                    .child(point(QStringLiteral("Kaynağını görün"), QStringLiteral("Kritik bilgiyi belgedeki ilgili alandan kontrol edin.")))
                                    .child(point(QStringLiteral("Onayla, sonra gönder"),
                                                 QStringLiteral("Kritik hukuki bilgilendirme avukat onayı olmadan ilerlemez."))));

    // Panel first and aside second in document order.
    return el(QStringLiteral("main")).cls(QStringLiteral("auth-layout")).child(std::move(panel)).child(std::move(aside));
}

} // namespace norvak::auth
