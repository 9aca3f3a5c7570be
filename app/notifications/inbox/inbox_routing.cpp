/*
 * Maps an inbox notification to a target page and an optional second link. It matches lowercase
 * phrases in the title, and the lowercased type, against an ordered chain of branches where the
 * first match wins. A title with an approval phrase also gets a review link on several branches.
 * The result is then filtered through the caller's canVisit.
 */
#include "app/notifications/inbox/inbox_routing.h"

#include "app/core/format/turkish_text.h"

namespace norvak::notifications {

namespace {

// Plain substring test. The words are UTF-8 literals, so each is converted with fromUtf8 to keep
// the Turkish letters intact.
bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (text.contains(QString::fromUtf8(w)))
            return true;
    }
    return false;
}

bool hasApprovalPhrase(const QString &title)
{
    return containsAny(title, {"onay bek", "onayınızı", "onay gerekli", "onay gerekiyor", "onayına", "onaya sun", "inceleme bek"});
}

const InboxLink kOverview{QStringLiteral("/app/overview"), QStringLiteral("Çalışma alanını aç")};

} // namespace

InboxRoute inboxRoute(const core::InboxNotification &notification, const CanVisit &canVisit)
{
    const QString title = core::turkishLower(notification.title);
    const QString type = notification.type.toLower();
    const bool approval = hasApprovalPhrase(title);
    // Gives a review link to the same path only when the title has an approval phrase; otherwise
    // there is no second link.
    auto review = [&](const QString &path) -> std::optional<InboxLink> {
        if (approval)
            return InboxLink{path, QStringLiteral("Onay içeriğini incele")};
        return std::nullopt;
    };

    InboxRoute route;
    // Order matters: "duruşma sonrası bilgilendirme" matches this branch first, so it goes to
    // hearings with the prepare link and never to communications.
    if (title.contains(QStringLiteral("duruşma"))) {
        route.target = {QStringLiteral("/app/hearings"), QStringLiteral("Duruşmaları aç")};
        if (title.contains(QStringLiteral("sonrası")))
            route.second = InboxLink{QStringLiteral("/app/communications/new"), QStringLiteral("Bilgilendirme hazırla")};
    } else if (containsAny(title, {"çeviri", "onaylı bilgi"})) {
        route.target = {QStringLiteral("/app/approved-knowledge"), QStringLiteral("Onaylı bilgi ve çeviriyi aç")};
        route.second = review(route.target.path);
    } else if (containsAny(title, {"belge", "evrak", "doküman", "özet"})) {
        route.target = {QStringLiteral("/app/documents"), QStringLiteral("Belgeleri aç")};
        route.second = review(route.target.path);
    } else if (containsAny(title, {"bilgilendirme", "bilgilendirildi", "gönderim", "mesaj"})) {
        route.target = {QStringLiteral("/app/communications"), QStringLiteral("Bilgilendirmeleri aç")};
        route.second = review(route.target.path);
    } else if (type == QLatin1String("task") || type == QLatin1String("job") || containsAny(title, {"görev", "işlem bek", "uyap", "onay bek"})
               || approval) {
        // Reached by a task or job type, by a task word, or by an approval phrase alone when no
        // earlier branch matched. The second link is then the review link, or else the
        // pending-actions link.
        route.target = {QStringLiteral("/app/action-center"), QStringLiteral("İşlem merkezini aç")};
        route.second = approval ? review(route.target.path)
                                : std::optional<InboxLink>(InboxLink{QStringLiteral("/app/action-center"), QStringLiteral("Bekleyen işlemleri incele")});
    } else if (title.contains(QStringLiteral("müvekkil"))) {
        route.target = {QStringLiteral("/app/clients"), QStringLiteral("Müvekkilleri aç")};
    } else if (containsAny(title, {"dava", "dosya"}) || type == QLatin1String("project")) {
        route.target = {QStringLiteral("/app/cases"), QStringLiteral("Davaları aç")};
    } else if (containsAny(title, {"davet", "ekip", "üye"})) {
        route.target = {QStringLiteral("/app/team"), QStringLiteral("Ekibi aç")};
    } else if (containsAny(title, {"güvenlik", "oturum", "şifre", "parola"})) {
        route.target = {QStringLiteral("/app/profile"), QStringLiteral("Hesap ayarlarını aç")};
    } else {
        route.target = kOverview;
    }

    // A refused target also discards the second link and falls back to the overview, which is not
    // checked itself. An empty canVisit allows everything.
    if (canVisit && !canVisit(route.target.path))
        return InboxRoute{kOverview, std::nullopt};
    // A refused second link is dropped while the target stays.
    if (canVisit && route.second && !canVisit(route.second->path))
        route.second.reset();
    return route;
}

} // namespace norvak::notifications
