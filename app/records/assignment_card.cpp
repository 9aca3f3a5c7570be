/*
 * Drives the assignment card and the history card of a client or a case. AssignmentCard loads the
 * office members and the record's assignments, then renders a row per active assignment, a row for
 * a responsible user who has none, and two select forms. Each change goes through mutate and
 * runMutation, which run one at a time, map failures to a message, refresh the snapshot, reload
 * the card and call onChanged. Both cards tag each load with a generation number and hold an alive
 * token, so late answers are dropped.
 */
#include "app/records/assignment_card.h"

#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"

namespace norvak::records {

using namespace ui::components;
using ui::el;

AssignmentCard::AssignmentCard(RecordsContext ctx, RecordKind kind, QString recordId)
    : m_ctx(std::move(ctx)), m_kind(kind), m_id(std::move(recordId))
{
}

AssignmentCard::~AssignmentCard() = default;

void AssignmentCard::setResponsible(const QString &userId)
{
    // Repeated calls with the same id, as on every record reload, keep the user's pending choice;
    // a real change clears it, because that choice could now name the responsible itself.
    if (m_responsible == userId)
        return;
    m_responsible = userId;
    m_chosenResponsible.clear();
    m_ctx.view->invalidate();
}

void AssignmentCard::load()
{
    m_loading = true;
    m_failed = false;
    m_ctx.view->invalidate();
    // Raising the generation makes any load still in flight discard its answer when it arrives.
    loadNow(++m_generation);
}

QCoro::Task<> AssignmentCard::loadNow(quint64 generation)
{
    // The card may be gone when an answer comes back: nothing of it is read before the check below.
    const std::weak_ptr<bool> alive = m_alive;
    RecordsContext ctx = m_ctx;
    const RecordKind kind = m_kind;
    const QString id = m_id;
    QJsonArray members, assigned;
    bool failed = false;
    try {
        // The two requests run one after the other; if either throws, the card shows its error
        // state and keeps the arrays from the last good load.
        members = co_await ctx.service->members();
        assigned = co_await ctx.assignments->list(kind, id);
    } catch (...) {
        failed = true;
    }
    // Example: load() called twice gives generations 1 and 2; if the answer for 1 arrives last, 1
    // differs from 2 and it is ignored.
    if (alive.expired() || generation != m_generation)
        co_return;
    m_loading = false;
    m_failed = failed;
    if (!failed) {
        m_members = members;
        m_assigned = assigned;
    }
    m_ctx.view->invalidate();
}

void AssignmentCard::mutate(std::function<QCoro::Task<>()> change, QString failure)
{
    if (m_busy)
        return; // one change at a time
    m_busy = true;
    // The previous failure text is cleared so it does not stay beside the busy state of the new
    // change.
    m_error.clear();
    m_ctx.view->invalidate();
    runMutation(std::move(change), std::move(failure));
}

QCoro::Task<> AssignmentCard::runMutation(std::function<QCoro::Task<>()> change, QString failure)
{
    const std::weak_ptr<bool> alive = m_alive;
    RecordsContext ctx = m_ctx;
    QString error;
    try {
        co_await change();
    } catch (const core::ApiError &e) {
        // An ApiError with an empty user message falls back to the operation's failure text, as
        // does any other exception.
        error = e.userMessage().isEmpty() ? failure : e.userMessage();
    } catch (...) {
        error = failure;
    }
    // The snapshot refresh uses the copied context, so it still runs when the card is already
    // gone.
    if (error.isEmpty())
        ctx.snapshot->refreshAll();
    if (alive.expired())
        co_return;
    m_busy = false;
    // On failure the pending choices stay selected, so the user can press the button again.
    m_error = error;
    if (error.isEmpty()) {
        m_chosenUser.clear();
        m_chosenResponsible.clear();
        // load() re-reads the assignments before onChanged lets the screen re-read its record.
        load();
        if (onChanged)
            onChanged();
    }
    m_ctx.view->invalidate();
}

QCoro::Task<> AssignmentCard::setResponsibleUser(QString userId)
{
    // An empty id clears the responsible with JSON null; otherwise the id goes as a number, with 0
    // when checkId rejects it.
    const QJsonValue value =
        userId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(double(checkId(userId).value_or(0)));
    // Clients and cases name the field differently: responsibleUserId for a client,
    // responsibleLawyerId for a case.
    if (m_kind == RecordKind::Client)
        co_await m_ctx.service->updateClient(m_id, QJsonObject{{QStringLiteral("responsibleUserId"), value}});
    else
        co_await m_ctx.service->updateCase(m_id, QJsonObject{{QStringLiteral("responsibleLawyerId"), value}});
}

ui::Node AssignmentCard::body()
{
    ui::Node box = el(QStringLiteral("div")).cls(QStringLiteral("assignments"));
    // Loading and load failure replace the whole card; a mutation error instead sits above the
    // rows and forms.
    if (m_loading)
        return box.child(loadingState(QStringLiteral("Atamalar yükleniyor…")));
    if (m_failed)
        return box.child(
            errorState(QStringLiteral("Atamalar yüklenemedi."), QString(), [this](const ui::Event &) { load(); }));
    if (!m_error.isEmpty())
        box.child(notice(Tone::Danger, m_error));

    // Rows: every assignment, and the responsible user when not assigned as well.
    QStringList assignedUsers;
    ui::Node list = el(QStringLiteral("ul")).cls(QStringLiteral("assignments__list"));
    int rows = 0;
    // Linear search of the loaded members by userId; nullopt when the user is not among them.
    auto memberOf = [this](const QString &userId) -> std::optional<QJsonObject> {
        for (const QJsonValue &v : m_members) {
            if (idText(v.toObject().value(QLatin1String("userId"))) == userId)
                return v.toObject();
        }
        return std::nullopt;
    };
    for (const QJsonValue &v : m_assigned) {
        const QJsonObject a = v.toObject();
        // Only an explicit isActive of false hides a row; a row without the field counts as
        // active.
        if (a.contains(QLatin1String("isActive")) && !a.value(QLatin1String("isActive")).toBool())
            continue;
        const QString userId = idText(a.value(QLatin1String("userId")));
        assignedUsers << userId;
        // Removal needs the assignment's own id, not the user's id.
        const QString memberId = idText(a.value(QLatin1String("id")));
        QString name = memberDisplayName(a);
        if (userId == m_responsible)
            name += QStringLiteral(" · Sorumlu");
        list.child(el(QStringLiteral("li"))
                       .cls(QStringLiteral("assignments__row"))
                       .child(el(QStringLiteral("span")).add(name))
                       .child(button(
                           QStringLiteral("Atamayı kaldır"),
                           [this, memberId](const ui::Event &) {
                               mutate([this, memberId]() { return m_ctx.assignments->remove(m_kind, m_id, memberId); },
                                      QStringLiteral("Atama güncellenemedi."));
                           },
                           [&] {
                               ButtonOptions o = buttonOptions(ButtonKind::Ghost, m_busy, {}, true);
                               // The name a reader hears starts with the button's own words.
                               o.ariaLabel = QStringLiteral("Atamayı kaldır: %1").arg(memberDisplayName(a));
                               return o;
                           }())));
        ++rows;
    }
    // A responsible user with no active assignment still gets a row; its remove button clears the
    // responsible instead of deleting an assignment.
    if (!m_responsible.isEmpty() && !assignedUsers.contains(m_responsible)) {
        const auto member = memberOf(m_responsible);
        // Falls back to a numbered label when the responsible is not among the loaded members.
        const QString name = member ? memberDisplayName(*member) : QStringLiteral("Kullanıcı #%1").arg(m_responsible);
        ButtonOptions o = buttonOptions(ButtonKind::Ghost, m_busy, {}, true);
        o.ariaLabel = QStringLiteral("Atamayı kaldır: %1 (sorumlu)").arg(name);
        list.child(el(QStringLiteral("li"))
                       .cls(QStringLiteral("assignments__row"))
                       .child(el(QStringLiteral("span")).add(name + QStringLiteral(" · Sorumlu")))
                       .child(button(
                           QStringLiteral("Atamayı kaldır"),
                           [this](const ui::Event &) {
                               mutate([this]() { return setResponsibleUser(QString()); },
                                      QStringLiteral("Sorumlu avukat değiştirilemedi."));
                           },
                           o)));
        ++rows;
    }
    // With no active assignment and no responsible, a muted line replaces the empty list.
    if (rows == 0)
        box.child(
            el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(QStringLiteral("Henüz kullanıcı atanmamış.")));
    else
        box.child(std::move(list));

    // Responsible change.
    const QString fieldPrefix = m_kind == RecordKind::Client ? QStringLiteral("client") : QStringLiteral("case");
    // The first option of each list is an empty placeholder, so a list of size 1 means no real
    // candidate.
    std::vector<Option> lawyers{{QString(), QStringLiteral("Avukat seçin")}};
    std::vector<Option> users{{QString(), QStringLiteral("Kullanıcı seçin")}};
    for (const QJsonValue &v : m_members) {
        const QJsonObject m = v.toObject();
        // Members whose status, trimmed and lowercased, is not active are left out of both lists.
        if (m.value(QLatin1String("status")).toString().trimmed().toLower() != QLatin1String("active"))
            continue;
        const QString userId = idText(m.value(QLatin1String("userId")));
        const QString role = m.value(QLatin1String("roleKey")).toString().trimmed().toLower();
        // Owners, managing lawyers and lawyers may become responsible, except the current
        // responsible.
        if ((role == QLatin1String("owner") || role == QLatin1String("managing_lawyer") ||
             role == QLatin1String("lawyer")) &&
            userId != m_responsible)
            lawyers.push_back({userId, memberDisplayName(m)});
        // Lawyers and members not yet assigned can be assigned, so a lawyer may appear in both
        // lists.
        if ((role == QLatin1String("lawyer") || role == QLatin1String("member")) && !assignedUsers.contains(userId) &&
            userId != m_responsible)
            users.push_back({userId, memberDisplayName(m) + QStringLiteral(" · ") + roleLabel(role)});
    }
    ui::Node forms = el(QStringLiteral("div")).cls(QStringLiteral("assignments__forms"));
    if (lawyers.size() == 1) {
        forms.child(el(QStringLiteral("p"))
                        .cls(QStringLiteral("muted"))
                        .add(QStringLiteral("Değiştirilebilecek başka aktif avukat yok.")));
    } else {
        FieldProps p;
        p.id = fieldPrefix + QStringLiteral("-new-responsible");
        p.label = m_kind == RecordKind::Client ? QStringLiteral("Müvekkilin yeni sorumlu avukatı")
                                               : QStringLiteral("Yeni sorumlu avukat");
        // The select shows the pending choice, so it survives re-renders while a change runs.
        p.value = m_chosenResponsible;
        p.disabled = m_busy;
        forms.child(el(QStringLiteral("div"))
                        .cls(QStringLiteral("assignments__form"))
                        .child(selectField(p, lawyers,
                                           [this](const ui::Event &e) {
                                               m_chosenResponsible = e.value;
                                               m_ctx.view->invalidate();
                                           }))
                        .child(button(
                            QStringLiteral("Sorumluyu değiştir"),
                            [this](const ui::Event &) {
                                const QString chosen = m_chosenResponsible;
                                // The button is disabled without a choice, and an empty choice is
                                // also ignored here.
                                if (chosen.isEmpty())
                                    return;
                                mutate([this, chosen]() { return setResponsibleUser(chosen); },
                                       QStringLiteral("Sorumlu avukat değiştirilemedi."));
                            },
                            buttonOptions(ButtonKind::Secondary, m_busy || m_chosenResponsible.isEmpty()))));
    }
    FieldProps u;
    u.id = fieldPrefix + QStringLiteral("-assign-user");
    u.label = QStringLiteral("Kullanıcı");
    u.value = m_chosenUser;
    u.disabled = m_busy;
    forms.child(
        el(QStringLiteral("div"))
            .cls(QStringLiteral("assignments__form"))
            .child(selectField(u, users,
                               [this](const ui::Event &e) {
                                   m_chosenUser = e.value;
                                   m_ctx.view->invalidate();
                               }))
            .child(button(
                m_busy ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Kullanıcı ata"),
                [this](const ui::Event &) {
                    const QString chosen = m_chosenUser;
                    if (chosen.isEmpty())
                        return;
                    QString role;
                    // The chosen user's role is looked up in the members; the last match wins, and
                    // an unknown user leaves it empty.
                    for (const QJsonValue &v : m_members) {
                        if (idText(v.toObject().value(QLatin1String("userId"))) == chosen)
                            role = v.toObject().value(QLatin1String("roleKey")).toString();
                    }
                    mutate([this, chosen, role]() { return m_ctx.assignments->assign(m_kind, m_id, chosen, role); },
                           QStringLiteral("Atama güncellenemedi."));
                },
                buttonOptions(ButtonKind::Primary, m_busy || m_chosenUser.isEmpty()))));
    return box.child(std::move(forms));
}

TimelineCard::TimelineCard(RecordsContext ctx, RecordKind kind, QString recordId)
    : m_ctx(std::move(ctx)), m_kind(kind), m_id(std::move(recordId))
{
}

void TimelineCard::load()
{
    // The loading state appears only before the first events arrive; later reloads keep showing
    // the old list until the answer replaces it.
    m_loading = m_events.isEmpty();
    m_failed = false;
    loadNow(++m_generation);
}

QCoro::Task<> TimelineCard::loadNow(quint64 generation)
{
    const std::weak_ptr<bool> alive = m_alive;
    RecordsContext ctx = m_ctx;
    QJsonArray events;
    bool failed = false;
    try {
        events = m_kind == RecordKind::Client ? co_await ctx.service->clientTimeline(m_id)
                                              : co_await ctx.service->caseTimeline(m_id);
    } catch (...) {
        failed = true;
    }
    // Same late-answer rule as AssignmentCard::loadNow: an expired token or a newer generation
    // drops this answer.
    if (alive.expired() || generation != m_generation)
        co_return;
    m_loading = false;
    m_failed = failed;
    if (!failed)
        m_events = events;
    m_ctx.view->invalidate();
}

ui::Node TimelineCard::render()
{
    const bool client = m_kind == RecordKind::Client;
    ui::Node body;
    // The order decides what shows: loading, then failure with a retry, then the empty text, then
    // the event list.
    if (m_loading)
        body = loadingState(client ? QStringLiteral("Müvekkil geçmişi yükleniyor…")
                                   : QStringLiteral("Dava geçmişi yükleniyor…"));
    else if (m_failed)
        body = errorState(client ? QStringLiteral("Müvekkil geçmişi yüklenemedi.")
                                 : QStringLiteral("Dava geçmişi yüklenemedi."),
                          QString(), [this](const ui::Event &) { load(); });
    else if (m_events.isEmpty())
        body = emptyState(QStringLiteral("Henüz geçmiş kaydı yok."));
    else
        body = timelineList(m_events);
    return card(std::move(body), client ? QStringLiteral("Müvekkil geçmişi") : QStringLiteral("Dava geçmişi"));
}

} // namespace norvak::records
