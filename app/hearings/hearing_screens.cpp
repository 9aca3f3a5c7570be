/*
 * Builds the three hearing screens (the filtered list, the detail page and the create/edit form)
 * and the factories that hand them out as ui::Screen. Each screen owns a HearingData, which reads
 * the case directory and, when asked, all hearings. When the read finishes, HearingData calls the
 * screen's onLoaded hook, which fills the list, starts the history read or sets up the form. Async
 * work runs in coroutines that hold a weak_ptr to their owner's alive flag and stop without
 * touching the owner once it is gone. State changes are followed by view->invalidate() so the host
 * renders again. Deletes go through a ConfirmDialog, and saves go through an Action.
 */
#include "app/hearings/hearing_screens.h"

#include "app/core/api/api_error.h"
#include "app/core/api/resource_changes.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/hearings/hearing_model.h"
#include "app/records/directories.h"
#include "app/records/workspace_service.h"
#include "app/ui/components/action.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/components/toast.h"
#include "app/ui/view_host.h"

#include <QCoroTask>
#include <QHash>

#include <optional>

namespace norvak::hearings {

using namespace ui::components;
using ui::el;
using ui::Node;

namespace {


// Permission keys passed to access().can(). The update key gates new hearings, editing and
// deleting; the create key gates only the new-case button.
const QString kCasesUpdate = QStringLiteral("NORVAK_CASES_UPDATE");
const QString kCasesCreate = QStringLiteral("NORVAK_CASES_CREATE");
const QString kEyebrow = QStringLiteral("Dava takvimi");
const QString kListPath = QStringLiteral("/app/hearings");
const QString kFormErrorId = QStringLiteral("hearing-form-error");
const QString kLoadFailedTitle = QStringLiteral("Duruşmalar yüklenemedi");
const QString kLoadFailedText =
    QStringLiteral("Duruşma servisine ulaşılamadı. Bağlantıyı kontrol edip yeniden deneyin.");
const QString kNotFoundTitle = QStringLiteral("Duruşma bulunamadı");
const QString kNotFoundText = QStringLiteral("Kayıt silinmiş veya bu çalışma alanında artık erişilebilir olmayabilir.");
const QString kDeleteQuestion = QStringLiteral("Bu duruşma geçmişte saklanarak silinsin mi?");

// Prefers the service's user message and falls back when the exception is not an ApiError or its
// message is empty; unlike saveFailureMessage, it adds no conflict advice.
QString errorText(const std::exception &error, const QString &fallback)
{
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && !api->userMessage().isEmpty())
        return api->userMessage();
    return fallback;
}

Node link(const records::RecordsContext &ctx, const QString &label, const QString &path,
          const QString &cls = QStringLiteral("link"))
{
    // The href carries the hash route while the click handler calls navigate with the bare path;
    // navigate is captured by value, so the handler does not refer back to ctx.
    return el(QStringLiteral("a"))
        .cls(cls)
        .attr(QStringLiteral("href"), u'#' + path)
        .on(QStringLiteral("click"), [nav = ctx.navigate, path](const ui::Event &) { nav(path); })
        .add(label);
}

QString idOf(const QJsonObject &o)
{
    return records::idText(o.value(QLatin1String("id")));
}

QString hearingTitle(const QJsonObject &h)
{
    const QString title = h.value(QLatin1String("title")).toString().trimmed();
    // A blank or whitespace-only title shows the generic word, so headers, cells and the delete
    // aria label never get an empty title.
    return title.isEmpty() ? QStringLiteral("Duruşma") : title;
}

// Cases and hearings read together; the pages find a single hearing in the full list.
class HearingData {
public:
    // When withHearings is false, the hearings read is skipped; the new-hearing form passes false
    // because it needs only the cases.
    HearingData(const HearingsContext &ctx, bool withHearings) : m_ctx(ctx), m_withHearings(withHearings) {}

    void load()
    {
        m_loading = true;
        m_failed = false;
        // m_loading is already true on construction, but a retry must set it again; invalidating
        // before the read makes the loading state show at once.
        m_ctx.records.view->invalidate();
        // Each load bumps the generation. An older read that finishes later sees a different
        // number and drops its result, so a slow first read cannot overwrite a retry's data.
        run(m_alive, this, ++m_generation);
    }
    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    const QJsonArray &cases() const { return m_cases; }
    const QJsonArray &hearings() const { return m_hearings; }
    QJsonObject caseById(const QString &id) const { return m_caseIndex.value(id); }
    // Searches the loaded list linearly by id text; it finds nothing before the first load, and
    // returns the first match if ids repeat.
    std::optional<QJsonObject> hearingById(const QString &id) const
    {
        for (const QJsonValue &v : m_hearings) {
            if (idOf(v.toObject()) == id)
                return v.toObject();
        }
        return std::nullopt;
    }
    // Called only for a current, live read, after the results are stored and before the view is
    // invalidated.
    std::function<void()> onLoaded;

private:
    // Static with a raw self pointer: self may be gone while the reads are suspended, so the
    // context and the flag are copied out first, and self is touched again only after alive is
    // checked.
    static QCoro::Task<> run(std::weak_ptr<bool> alive, HearingData *self, int generation)
    {
        HearingsContext ctx = self->m_ctx;
        const bool withHearings = self->m_withHearings;
        QJsonArray cases, hearings;
        bool failed = false;
        // The case directory and the hearings are read side by side; both are awaited.
        QCoro::Task<QJsonArray> casesRead = records::loadCaseDirectory(
            *ctx.records.service, *ctx.records.queries, ctx.records.access(), ctx.records.organizationId());
        std::optional<QCoro::Task<QJsonArray>> hearingsRead;
        if (withHearings)
            hearingsRead.emplace(ctx.hearings->allHearings());
        // A failed cases read does not skip the hearings read; either failure marks the whole load
        // as failed.
        try {
            cases = co_await std::move(casesRead);
        } catch (...) {
            failed = true;
        }
        if (hearingsRead) {
            try {
                hearings = co_await std::move(*hearingsRead);
            } catch (...) {
                failed = true;
            }
        }
        // The condition short-circuits, so self->m_generation is read only after alive shows the
        // object still exists; only this object's own shared_ptr keeps the flag alive.
        if (alive.expired() || generation != self->m_generation)
            co_return;
        self->m_loading = false;
        self->m_failed = failed;
        // Results are stored even on failure, so a failed reload leaves empty arrays instead of
        // the previous data.
        self->m_cases = cases;
        self->m_hearings = hearings;
        self->m_caseIndex.clear();
        // The index is keyed by id text; a later case with the same id replaces an earlier one.
        for (const QJsonValue &v : cases)
            self->m_caseIndex.insert(idOf(v.toObject()), v.toObject());
        if (self->onLoaded)
            self->onLoaded();
        ctx.records.view->invalidate();
    }

    HearingsContext m_ctx;
    bool m_withHearings;
    // Starts true, so any render before the first result shows the loading state.
    bool m_loading = true;
    bool m_failed = false;
    int m_generation = 0;
    QJsonArray m_cases, m_hearings;
    QHash<QString, QJsonObject> m_caseIndex;
    // Coroutines hold weak_ptrs to this flag; destroying the owner drops the only shared_ptr and
    // expires them.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// under is the muted second line: the client name in the list, and client and court in the detail
// page.
Node caseCell(const HearingsContext &ctx, const QJsonObject &caseRecord, const QString &caseId, const QString &under)
{
    return el(QStringLiteral("div"))
        .cls(QStringLiteral("cell-stack"))
        .child(link(ctx.records, caseNumberLabel(caseRecord, caseId), QStringLiteral("/app/cases/") + caseId))
        .child(el(QStringLiteral("span")).cls(QStringLiteral("muted")).add(under));
}

// The history card of a hearing (detail and edit form).
class HistoryCard {
public:
    explicit HistoryCard(const HearingsContext &ctx) : m_ctx(ctx) {}
    // There is no generation counter here: each read that finishes overwrites the entries, and
    // starting a read does not itself redraw.
    void load(const QString &caseId, const QString &hearingId)
    {
        m_loading = true;
        m_failed = false;
        run(m_alive, this, caseId, hearingId);
    }
    // showStates false hides the loading and failure texts (the form passes false), but the empty
    // message and the entry list still show.
    Node render(bool showStates) const
    {
        Node body = el(QStringLiteral("div"));
        if (m_loading) {
            if (showStates)
                body.child(loadingState(QStringLiteral("Geçmiş yükleniyor…")));
        } else if (m_failed) {
            if (showStates)
                body.child(el(QStringLiteral("p"))
                               .cls(QStringLiteral("form-error"))
                               .add(QStringLiteral("Geçmiş yüklenemedi.")));
        } else if (m_entries.empty()) {
            body.child(
                el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(QStringLiteral("Henüz geçmiş kaydı yok.")));
        } else {
            Node list = el(QStringLiteral("ol")).cls(QStringLiteral("hearing-history"));
            for (const HistoryEntry &e : m_entries)
                list.child(el(QStringLiteral("li")).add(historyLine(e)));
            body.child(std::move(list));
        }
        return card(std::move(body), QStringLiteral("Değişiklik geçmişi"), {}, QStringLiteral("hearing-history"));
    }

private:
    static QCoro::Task<> run(std::weak_ptr<bool> alive, HistoryCard *self, QString caseId, QString hearingId)
    {
        HearingsContext ctx = self->m_ctx;
        QJsonArray entries;
        bool failed = false;
        try {
            entries = co_await ctx.hearings->hearingHistory(caseId, hearingId);
        } catch (...) {
            failed = true;
        }
        // Only the alive flag is checked; it expires when the owning screen, and with it this
        // card, is destroyed.
        if (alive.expired())
            co_return;
        self->m_loading = false;
        self->m_failed = failed;
        // historyOf filters the reply again to this hearing; after a failure, entries is empty, so
        // the card ends up with no entries.
        self->m_entries = historyOf(entries, hearingId);
        ctx.records.view->invalidate();
    }
    HearingsContext m_ctx;
    bool m_loading = true;
    bool m_failed = false;
    std::vector<HistoryEntry> m_entries;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- list ------------------------------------------------------------------------------------------

class HearingListScreen final : public ui::Screen {
public:
    // m_list's filter lambda reads m_data, so m_data must be built first; the member order below
    // (m_ctx, m_data, m_list) keeps that.
    HearingListScreen(HearingsContext ctx, QString caseId)
        : m_ctx(std::move(ctx)), m_data(m_ctx, true),
          m_list(*m_ctx.records.view, *m_ctx.records.timers, QStringLiteral("hearing-list"),
                 [this](const QJsonObject &h, const QString &search, const QMap<QString, QString> &filters) {
                     // Filters apply in order (status, then case, then search), and an empty value
                     // means no filter. The search text is rebuilt for each row on each check,
                     // using the case found at that moment.
                     if (const QString s = filters.value(QStringLiteral("status"));
                         !s.isEmpty() && h.value(QLatin1String("status")).toString() != s)
                         return false;
                     const QString caseId = records::idText(h.value(QLatin1String("caseId")));
                     if (const QString c = filters.value(QStringLiteral("caseId")); !c.isEmpty() && caseId != c)
                         return false;
                     return search.isEmpty() || hearingSearchText(h, m_data.caseById(caseId)).contains(search);
                 }),
          m_confirm(*m_ctx.records.view, QStringLiteral("hearing-delete"))
    {
        // A case id from the address starts the list already filtered to that case.
        if (!caseId.isEmpty())
            m_list.setFilter(QStringLiteral("caseId"), caseId);
        // Each finished load copies the hearings into plain objects and replaces all the list's
        // items.
        m_data.onLoaded = [this] {
            std::vector<QJsonObject> rows;
            for (const QJsonValue &v : m_data.hearings())
                rows.push_back(v.toObject());
            // Rows sort by comparing scheduledAt as text, which matches time order for ISO-8601
            // strings written in one zone and format; a missing value sorts first as an empty
            // string.
            std::sort(rows.begin(), rows.end(), [](const QJsonObject &a, const QJsonObject &b) {
                return a.value(QLatin1String("scheduledAt")).toString() <
                       b.value(QLatin1String("scheduledAt")).toString();
            });
            m_list.setItems(std::move(rows));
        };
        m_data.load();
    }

    Node render() override
    {
        const bool canEdit = m_ctx.records.access().can(kCasesUpdate);
        std::vector<Node> actions;
        // The header button needs a successful load and at least one case, matching the
        // empty-state branches below.
        if (canEdit && !m_data.loading() && !m_data.failed() && !m_data.cases().isEmpty())
            actions.push_back(linkButton(
                QStringLiteral(" Yeni duruşma"), QStringLiteral("#/app/hearings/new"),
                [this](const ui::Event &) { m_ctx.records.navigate(QStringLiteral("/app/hearings/new")); },
                buttonOptions(ButtonKind::Primary)));
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page hearings-page"));
        page.child(pageHeader(kEyebrow, QStringLiteral("Duruşmalar"), std::move(actions)));
        // Feedback and error are added before the loading branch, so the delete message stays
        // visible while the list reloads.
        if (!m_feedback.isEmpty())
            page.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("form-success"))
                           .attr(QStringLiteral("role"), QStringLiteral("status"))
                           .add(m_feedback));
        if (!m_error.isEmpty())
            page.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("form-error"))
                           .attr(QStringLiteral("role"), QStringLiteral("alert"))
                           .add(m_error));
        if (m_data.loading())
            return page.child(loadingState(QStringLiteral("Duruşmalar yükleniyor…")));
        if (m_data.failed())
            return page.child(
                errorState(kLoadFailedTitle, kLoadFailedText, [this](const ui::Event &) { m_data.load(); }));
        // The no-cases check comes before the no-hearings check, because a hearing cannot be
        // planned without a case.
        if (m_data.cases().isEmpty()) {
            std::vector<Node> act;
            if (m_ctx.records.access().can(kCasesCreate))
                act.push_back(linkButton(
                    QStringLiteral(" Yeni dava"), QStringLiteral("#/app/cases/new"),
                    [this](const ui::Event &) { m_ctx.records.navigate(QStringLiteral("/app/cases/new")); }));
            return page.child(notice(Tone::Info, QStringLiteral("Önce dava ekleyin"),
                                     QStringLiteral("Duruşma planlamak için en az bir dava kaydı gereklidir."),
                                     std::move(act)));
        }
        if (m_data.hearings().isEmpty()) {
            std::vector<Node> act;
            if (canEdit)
                act.push_back(linkButton(
                    QStringLiteral(" Yeni duruşma"), QStringLiteral("#/app/hearings/new"),
                    [this](const ui::Event &) { m_ctx.records.navigate(QStringLiteral("/app/hearings/new")); }));
            return page.child(emptyState(QStringLiteral("İlk duruşmayı ekleyin; takvim, değişiklik geçmişi ve müvekkil "
                                                        "bilgilendirmesi buradan yürür."),
                                         std::move(act), QStringLiteral("Planlanmış duruşma yok")));
        }
        // Filter options are rebuilt on each render from the status list and the cases loaded at
        // that time.
        std::vector<Option> statuses, cases;
        for (const auto &[key, label] : hearingStatusChoices())
            statuses.push_back({key, label});
        for (const QJsonValue &v : m_data.cases()) {
            const QJsonObject c = v.toObject();
            cases.push_back({idOf(c), caseNumberLabel(c, idOf(c)) + QStringLiteral(" · ") +
                                          c.value(QLatin1String("clientName")).toString()});
        }
        const std::vector<ListFilter> filters{{QStringLiteral("status"), QStringLiteral("Durum"), statuses},
                                              {QStringLiteral("caseId"), QStringLiteral("Dava"), cases}};
        ListTexts texts;
        texts.emptyAll = QStringLiteral("Planlanmış duruşma yok");
        texts.emptyFiltered = QStringLiteral("Bu aramayla eşleşen duruşma yok.");
        texts.caption = QStringLiteral("Duruşmalar");
        std::vector<Column<QJsonObject>> columns{
            {QStringLiteral("Tarih ve saat"),
             [](const QJsonObject &h) {
                 return ui::text(core::formatIstanbulDateTime(h.value(QLatin1String("scheduledAt"))));
             },
             QString()},
            {QStringLiteral("Dava"),
             [this](const QJsonObject &h) {
                 const QString caseId = records::idText(h.value(QLatin1String("caseId")));
                 const QJsonObject c = m_data.caseById(caseId);
                 const QString client = c.value(QLatin1String("clientName")).toString();
                 return caseCell(m_ctx, c, caseId, client.isEmpty() ? QStringLiteral("Müvekkil bilgisi yok") : client);
             },
             QString()},
            {QStringLiteral("Başlık"), [](const QJsonObject &h) { return ui::text(hearingTitle(h)); }, QString()},
            {QStringLiteral("Konum"),
             [](const QJsonObject &h) {
                 const QString l = h.value(QLatin1String("location")).toString().trimmed();
                 return ui::text(l.isEmpty() ? QStringLiteral("Konum belirtilmedi") : l);
             },
             QString()},
            {QStringLiteral("Durum"),
             [](const QJsonObject &h) {
                 const QString s = h.value(QLatin1String("status")).toString();
                 // Tone by status: canceled is neutral, completed is success, adjourned is
                 // warning, and scheduled or any unknown status is info.
                 return statusChip(hearingStatusLabel(s), s == QLatin1String("CANCELED")    ? Tone::Neutral
                                                          : s == QLatin1String("COMPLETED") ? Tone::Success
                                                          : s == QLatin1String("ADJOURNED") ? Tone::Warning
                                                                                            : Tone::Info);
             },
             QString()},
            {QStringLiteral("İşlemler"),
             [this, canEdit](const QJsonObject &h) {
                 const QString id = idOf(h);
                 const QString caseId = records::idText(h.value(QLatin1String("caseId")));
                 Node cell = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
                 cell.child(linkButton(
                     QStringLiteral("Duruşmayı aç"), QStringLiteral("#/app/hearings/") + id,
                     [this, id](const ui::Event &) { m_ctx.records.navigate(QStringLiteral("/app/hearings/") + id); },
                     buttonOptions(ButtonKind::Ghost, false, {}, true)));
                 if (canEdit) {
                     // The edit route carries the case id in its query string alongside the
                     // hearing id.
                     const QString edit = QStringLiteral("/app/hearings/%1/edit?caseId=%2").arg(id, caseId);
                     cell.child(linkButton(
                         QStringLiteral("Düzenle"), u'#' + edit,
                         [this, edit](const ui::Event &) { m_ctx.records.navigate(edit); },
                         buttonOptions(ButtonKind::Ghost, false, {}, true)));
                     // Every row's delete button is disabled while any delete runs; each one gets
                     // its own id string, which askDelete also passes to the dialog.
                     ButtonOptions del =
                         buttonOptions(ButtonKind::Danger, m_deleting, QStringLiteral("hearing-delete-") + id, true);
                     del.ariaLabel = QStringLiteral("Sil: ") + hearingTitle(h);
                     cell.child(button(
                         QStringLiteral("Sil"), [this, id, caseId](const ui::Event &) { askDelete(id, caseId); }, del));
                 }
                 return cell;
             },
             QStringLiteral("actions")},
        };
        // The key function gives each row its hearing id.
        page.child(m_list.render(texts, filters, columns, [](const QJsonObject &h) { return idOf(h); }));
        page.child(m_confirm.render());
        return page;
    }

private:
    void askDelete(const QString &id, const QString &caseId)
    {
        // A second delete is refused while one is still running.
        if (m_deleting)
            return;
        ConfirmOptions o;
        o.title = QStringLiteral("Duruşmayı sil");
        o.message = kDeleteQuestion;
        o.confirmLabel = QStringLiteral("Sil");
        o.cancelLabel = QStringLiteral("Vazgeç");
        o.danger = true;
        m_confirm.ask(
            o,
            [this, id, caseId, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
                m_deleting = true;
                m_feedback.clear();
                m_error.clear();
                // The service pointer is copied into the coroutine frame before it suspends.
                HearingService *service = m_ctx.hearings;
                QString error;
                try {
                    co_await service->deleteHearing(caseId, id);
                } catch (const std::exception &e) {
                    error = errorText(e, QStringLiteral("Duruşma silinemedi."));
                }
                if (alive.expired())
                    co_return;
                m_deleting = false;
                if (error.isEmpty()) {
                    m_feedback = QStringLiteral("Duruşma silindi; geçmiş kaydı korundu.");
                    // A successful delete reloads the whole list rather than dropping the row
                    // locally.
                    m_data.load();
                } else {
                    m_error = error;
                }
                m_ctx.records.view->invalidate();
            },
            QStringLiteral("hearing-delete-") + id);
    }

    HearingsContext m_ctx;
    HearingData m_data;
    LocalPagedList<QJsonObject> m_list;
    ConfirmDialog m_confirm;
    bool m_deleting = false;
    QString m_feedback, m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- detail ----------------------------------------------------------------------------------------

Node definition(const QString &term, Node value)
{
    // One dt/dd pair wrapped in a div, for the detail page's dl.
    return el(QStringLiteral("div"))
        .child(el(QStringLiteral("dt")).add(term))
        .child(el(QStringLiteral("dd")).child(std::move(value)));
}

class HearingDetailScreen final : public ui::Screen {
public:
    HearingDetailScreen(HearingsContext ctx, QString id)
        : m_ctx(std::move(ctx)), m_id(std::move(id)), m_data(m_ctx, true), m_history(m_ctx),
          m_confirm(*m_ctx.records.view, QStringLiteral("hearing-delete"))
    {
        // History loads only once the hearing is found, because its read needs the hearing's case
        // id; if the hearing is missing, the not-found notice returns before the history card
        // would render.
        m_data.onLoaded = [this] {
            if (const auto h = m_data.hearingById(m_id))
                m_history.load(records::idText(h->value(QLatin1String("caseId"))), m_id);
        };
        m_data.load();
    }

    Node render() override
    {
        // While loading or failed, the hearing counts as absent, so the header shows no actions
        // and the generic title.
        const std::optional<QJsonObject> hearing =
            m_data.loading() || m_data.failed() ? std::nullopt : m_data.hearingById(m_id);
        const bool canEdit = m_ctx.records.access().can(kCasesUpdate);
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page hearings-page"));
        page.child(link(m_ctx.records, QStringLiteral("Duruşmalar"), kListPath, QStringLiteral("back-link")));
        std::vector<Node> actions;
        if (hearing) {
            const QString caseId = records::idText(hearing->value(QLatin1String("caseId")));
            actions.push_back(linkButton(
                QStringLiteral(" Davayı aç"), QStringLiteral("#/app/cases/") + caseId,
                [this, caseId](const ui::Event &) { m_ctx.records.navigate(QStringLiteral("/app/cases/") + caseId); }));
            if (canEdit) {
                const QString edit = QStringLiteral("/app/hearings/%1/edit?caseId=%2").arg(m_id, caseId);
                actions.push_back(linkButton(QStringLiteral(" Düzenle"), u'#' + edit,
                                             [this, edit](const ui::Event &) { m_ctx.records.navigate(edit); }));
                actions.push_back(button(
                    QStringLiteral(" Sil"), [this, caseId](const ui::Event &) { askDelete(caseId); },
                    buttonOptions(ButtonKind::Danger, m_deleting, QStringLiteral("hearing-detail-delete"))));
            }
        }
        page.child(pageHeader(kEyebrow, hearing ? hearingTitle(*hearing) : QStringLiteral("Duruşma detayı"),
                              std::move(actions)));
        if (!m_error.isEmpty())
            page.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("form-error"))
                           .attr(QStringLiteral("role"), QStringLiteral("alert"))
                           .add(m_error));
        // The order of these returns decides what the user sees: loading first, then load failure,
        // then not found.
        if (m_data.loading())
            return page.child(loadingState(QStringLiteral("Duruşma yükleniyor…")));
        if (m_data.failed())
            return page.child(
                errorState(kLoadFailedTitle, kLoadFailedText, [this](const ui::Event &) { m_data.load(); }));
        if (!hearing)
            return page.child(notice(Tone::Warning, kNotFoundTitle, kNotFoundText,
                                     {link(m_ctx.records, QStringLiteral("Duruşmalara dön"), kListPath)}));
        const QString caseId = records::idText(hearing->value(QLatin1String("caseId")));
        const QJsonObject c = m_data.caseById(caseId);
        QStringList under;
        // Only non-blank client and court texts are joined, so a missing one leaves no stray
        // separator.
        for (const QString &part :
             {c.value(QLatin1String("clientName")).toString(), c.value(QLatin1String("court")).toString()}) {
            if (!part.trimmed().isEmpty())
                under << part.trimmed();
        }
        const QString location = hearing->value(QLatin1String("location")).toString().trimmed();
        const QString notes = hearing->value(QLatin1String("notes")).toString().trimmed();
        Node dl = el(QStringLiteral("dl")).cls(QStringLiteral("detail-list"));
        dl.child(definition(QStringLiteral("Tarih ve saat"),
                            ui::text(core::formatIstanbulDateTime(hearing->value(QLatin1String("scheduledAt"))))));
        dl.child(definition(QStringLiteral("Dava"), caseCell(m_ctx, c, caseId, under.join(QStringLiteral(" · ")))));
        dl.child(definition(QStringLiteral("Konum"),
                            ui::text(location.isEmpty() ? QStringLiteral("Konum belirtilmedi") : location)));
        dl.child(definition(QStringLiteral("Durum"),
                            ui::text(hearingStatusLabel(hearing->value(QLatin1String("status")).toString()))));
        dl.child(definition(QStringLiteral("Bildirim kanalları"), ui::text(channelsSummary(*hearing))));
        // preserve-lines keeps the notes' line breaks visible.
        dl.child(
            definition(QStringLiteral("Notlar"), el(QStringLiteral("span"))
                                                     .cls(QStringLiteral("preserve-lines"))
                                                     .add(notes.isEmpty() ? QStringLiteral("Not eklenmedi") : notes)));
        page.child(card(std::move(dl), QStringLiteral("Duruşma bilgileri")));
        page.child(m_history.render(true));
        page.child(m_confirm.render());
        return page;
    }

private:
    void askDelete(const QString &caseId)
    {
        ConfirmOptions o;
        o.title = QStringLiteral("Duruşmayı sil");
        o.message = kDeleteQuestion;
        o.confirmLabel = QStringLiteral("Sil");
        o.cancelLabel = QStringLiteral("Vazgeç");
        o.danger = true;
        m_confirm.ask(
            o,
            [this, caseId, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
                m_deleting = true;
                m_error.clear();
                HearingService *service = m_ctx.hearings;
                const QString id = m_id;
                QString error;
                try {
                    co_await service->deleteHearing(caseId, id);
                } catch (const std::exception &e) {
                    error = errorText(e, QStringLiteral("Duruşma silinemedi."));
                }
                if (alive.expired())
                    co_return;
                m_deleting = false;
                if (error.isEmpty()) {
                    if (auto toasts = m_ctx.records.toasts ? m_ctx.records.toasts() : nullptr)
                        toasts->success(QStringLiteral("Duruşma silindi; geçmiş kaydı korundu."));
                    m_ctx.records.navigate(kListPath);
                    co_return;
                }
                m_error = error;
                m_ctx.records.view->invalidate();
            },
            QStringLiteral("hearing-detail-delete"));
    }

    // The error stands above the form; the save button is at its foot, so the error takes the
    // focus and comes into view.
    void showError(const QString &error)
    {
        m_error = error;
        m_ctx.records.view->invalidate();
        m_ctx.records.view->focus(kFormErrorId);
    }

    HearingsContext m_ctx;
    QString m_id;
    HearingData m_data;
    HistoryCard m_history;
    ConfirmDialog m_confirm;
    bool m_deleting = false;
    QString m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- form ------------------------------------------------------------------------------------------

class HearingFormScreen final : public ui::Screen {
public:
    // m_data reads hearings only when editing, so m_id must be set before m_data, which the member
    // order keeps. m_channels gets a cached preference lookup and a redraw callback.
    HearingFormScreen(HearingsContext ctx, QString id, QString caseId)
        : m_ctx(std::move(ctx)), m_id(std::move(id)), m_data(m_ctx, !m_id.isEmpty()), m_history(m_ctx),
          m_channels([notifications = m_ctx.records.notifications](
                         QString clientId) { return notifications->clientPreferencesCached(clientId); },
                     [view = m_ctx.records.view] { view->invalidate(); }),
          m_save([view = m_ctx.records.view] { view->invalidate(); })
    {
        // The case id from the address preselects the case for a new hearing; for an edit, the
        // stored hearing's values replace it once loaded.
        m_values.caseId = caseId;
        m_data.onLoaded = [this] {
            if (!m_id.isEmpty()) {
                if (const auto h = m_data.hearingById(m_id)) {
                    // m_existing is set only when the hearing is found; without it, an edit shows
                    // the not-found notice instead of the form.
                    m_existing = *h;
                    m_values = formValuesFor(*h);
                    // History uses the hearing's own case id, not the one from the address.
                    m_history.load(m_values.caseId, m_id);
                }
            }
            // Channels are refreshed for a new form too, so a case given in the address loads its
            // clients' preferences straight away.
            refreshChannels();
        };
        m_data.load();
    }

    Node render() override
    {
        const bool editing = !m_id.isEmpty();
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page hearings-page"));
        page.child(link(m_ctx.records, QStringLiteral("Duruşmalar"), kListPath, QStringLiteral("back-link")));
        page.child(
            pageHeader(kEyebrow, editing ? QStringLiteral("Duruşmayı düzenle") : QStringLiteral("Yeni duruşma")));
        if (m_data.loading())
            return page.child(loadingState(QStringLiteral("Duruşma formu hazırlanıyor…")));
        if (m_data.failed()) {
            if (editing)
                return page.child(errorState(
                    QStringLiteral("Duruşma yüklenemedi"),
                    QStringLiteral("Kayıt alınamadığı için form açılmadı. Bağlantınızı kontrol edip tekrar deneyin."),
                    [this](const ui::Event &) { m_data.load(); }));
            return page.child(
                errorState(kLoadFailedTitle, kLoadFailedText, [this](const ui::Event &) { m_data.load(); }));
        }
        // An edit whose hearing is not in the loaded list stops here, before the form is built.
        if (editing && !m_existing)
            return page.child(notice(Tone::Warning, kNotFoundTitle, kNotFoundText,
                                     {link(m_ctx.records, QStringLiteral("Duruşmalara dön"), kListPath)}));
        const bool busy = m_save.busy();
        Node form = el(QStringLiteral("form"))
                        .cls(QStringLiteral("form hearing-form"))
                        .attr(QStringLiteral("novalidate"), QString())
                        .on(QStringLiteral("submit"), [this](const ui::Event &) { submit(); });
        if (!m_error.isEmpty())
            form.child(el(QStringLiteral("p"))
                           .id(kFormErrorId)
                           .cls(QStringLiteral("form-error"))
                           .attr(QStringLiteral("role"), QStringLiteral("alert"))
                           .attr(QStringLiteral("tabindex"), QStringLiteral("-1"))
                           .add(m_error));

        // Only a new hearing gets the blank first option, whose empty value buildHearingSave
        // rejects with the case error.
        std::vector<Option> cases;
        if (!editing)
            cases.push_back({QString(), QStringLiteral("Dava seçin")});
        for (const QJsonValue &v : m_data.cases()) {
            const QJsonObject c = v.toObject();
            QStringList parts{caseNumberLabel(c, idOf(c))};
            // Each case option shows the case label plus whichever of client, court and type are
            // non-blank, joined with middle dots.
            for (const char *key : {"clientName", "court", "type"}) {
                const QString part = c.value(QLatin1String(key)).toString().trimmed();
                if (!part.isEmpty())
                    parts << part;
            }
            cases.push_back({idOf(c), parts.join(QStringLiteral(" · "))});
        }
        // If the edited hearing's case is not in the directory, a placeholder option lets the
        // select still show that case's id.
        if (editing && m_data.caseById(m_values.caseId).isEmpty())
            cases.push_back({m_values.caseId, QStringLiteral("Dava #") + m_values.caseId});
        FieldProps caseProps;
        caseProps.id = QStringLiteral("hearing-case");
        caseProps.label = QStringLiteral("Duruşmanın bağlı olduğu dava");
        caseProps.value = m_values.caseId;
        caseProps.required = true;
        caseProps.disabled = editing || busy;
        if (editing)
            caseProps.hint =
                QStringLiteral("Duruşma bir davadan diğerine taşınmaz; yeni dava için yeni duruşma oluşturun.");
        else if (m_data.cases().isEmpty())
            caseProps.hint = QStringLiteral("Duruşma planlamak için önce bir dava oluşturun.");
        // Choosing a case sets up the channel selection again for that case's clients.
        form.child(selectField(caseProps, cases, [this](const ui::Event &e) {
            m_values.caseId = e.value;
            refreshChannels();
        }));

        FieldProps title = fieldProps(QStringLiteral("hearing-title"), QStringLiteral("Başlık"), m_values.title,
                                      QStringLiteral("Ön inceleme"));
        title.disabled = busy;
        form.child(textField(title, [this](const ui::Event &e) { m_values.title = e.value; }));
        FieldProps when =
            fieldProps(QStringLiteral("hearing-scheduled"), QStringLiteral("Tarih ve saat"), m_values.scheduledInput);
        when.type = QStringLiteral("datetime-local");
        when.required = true;
        when.disabled = busy;
        when.hint =
            QStringLiteral("Tarih ve saat Türkiye saatiyle (İstanbul) kaydedilir ve müvekkile bu saatle bildirilir.");
        // Both callbacks store the value, so the input is kept whichever of the two the field
        // reports.
        form.child(textField(
            when, [this](const ui::Event &e) { m_values.scheduledInput = e.value; },
            [this](const ui::Event &e) { m_values.scheduledInput = e.value; }));
        FieldProps location = fieldProps(QStringLiteral("hearing-location"), QStringLiteral("Konum"), m_values.location,
                                         QStringLiteral("Antalya 4. Asliye Hukuk"));
        location.disabled = busy;
        form.child(textField(location, [this](const ui::Event &e) { m_values.location = e.value; }));
        std::vector<Option> statuses;
        for (const auto &[key, label] : hearingStatusChoices())
            statuses.push_back({key, label});
        FieldProps status = fieldProps(QStringLiteral("hearing-status"), QStringLiteral("Durum"), m_values.status);
        status.disabled = busy;
        form.child(selectField(status, statuses, [this](const ui::Event &e) { m_values.status = e.value; }));
        FieldProps notes = fieldProps(QStringLiteral("hearing-notes"), QStringLiteral("Notlar"), m_values.notes);
        notes.disabled = busy;
        form.child(textAreaField(
            notes, [this](const ui::Event &e) { m_values.notes = e.value; }, 3));

        // The toggle redraws at once because the channel fieldset below exists only while
        // notifying.
        form.child(toggleField(
            QStringLiteral("hearing-notify"), QStringLiteral("Müvekkilleri bilgilendir"), m_values.notifyClients,
            [this](const ui::Event &e) {
                m_values.notifyClients = e.checked;
                m_ctx.records.view->invalidate();
            },
            editing ? QStringLiteral("Yalnız tarih, durum veya yer değişikliği müvekkile bildirilir; başlık ve not "
                                     "değişikliği bildirim üretmez.")
                    : QStringLiteral("Kapalıysa duruşma kaydedilir ancak müvekkile bilgilendirme hazırlanmaz."),
            busy));
        if (m_values.notifyClients) {
            Node channels = el(QStringLiteral("fieldset"))
                                .cls(QStringLiteral("fieldset"))
                                .child(el(QStringLiteral("legend")).add(QStringLiteral("Duruşma bilgilendirmesi")));
            // A failed preferences read replaces the channel toggles with a retry notice.
            if (m_channels.failed()) {
                channels.child(notice(Tone::Danger, records::kPreferencesLoadFailed, {},
                                      {button(kRetryLabel, [this](const ui::Event &) { m_channels.retry(); })}));
            } else {
                const records::ChannelSet value = m_channels.value();
                // One toggle per known channel, with its id built from the lower-cased channel
                // key; the toggles stay disabled while preferences load or a save runs.
                for (const QString &channel : core::kChannels) {
                    channels.child(toggleField(
                        QStringLiteral("hearing-channel-") + channel.toLower(), core::channelLabel(channel),
                        value.get(channel),
                        [this, channel](const ui::Event &e) { m_channels.setChannel(channel, e.checked); },
                        value.get(channel) ? QStringLiteral("Etkin") : QStringLiteral("Kapalı"),
                        busy || m_channels.loading()));
                }
            }
            channels.child(el(QStringLiteral("p"))
                               .cls(QStringLiteral("field__hint"))
                               .add(QStringLiteral("Her müvekkilin kendi bildirim tercihleri varsayılandır. Kanal "
                                                   "değişiklikleri yalnız bu duruşma bilgilendirmesine uygulanır.")));
            form.child(std::move(channels));
        }
        // With notifications off, a blocking channel selection does not disable saving, since
        // buildHearingSave then sends no channels.
        const bool disabled = busy || (m_values.notifyClients && m_channels.blocksSubmit());
        ButtonOptions save = buttonOptions(ButtonKind::Primary, disabled, QStringLiteral("hearing-save"));
        save.type = QStringLiteral("submit");
        form.child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("form-actions"))
                       .child(linkButton(QStringLiteral("Vazgeç"), u'#' + kListPath,
                                         [this](const ui::Event &) { m_ctx.records.navigate(kListPath); }))
                       .child(button(
                           busy      ? QStringLiteral("Kaydediliyor…")
                           : editing ? QStringLiteral("Değişiklikleri kaydet")
                                     : QStringLiteral("Duruşmayı ekle"),
                           [this](const ui::Event &) { submit(); }, save)));
        page.child(card(std::move(form)));
        if (editing)
            page.child(m_history.render(false));
        return page;
    }

private:
    // Collects the client ids of the chosen case and hands them to the channel selection with the
    // notice kind: scheduled for a new hearing, changed for an edit. An empty or unknown case
    // gives an empty id list.
    void refreshChannels()
    {
        const QJsonObject c = m_data.caseById(m_values.caseId);
        QStringList ids;
        if (!c.isEmpty()) {
            for (const auto &[clientId, name] : records::caseClients(c, m_ctx.records.snapshot))
                ids << clientId;
        }
        m_channels.setInput(ids,
                            m_id.isEmpty() ? QStringLiteral("HEARING_SCHEDULED") : QStringLiteral("HEARING_CHANGED"));
        m_ctx.records.view->invalidate();
    }

    void submit()
    {
        // The same guards as the disabled save button, repeated because the form's submit event
        // reaches here without going through the button.
        if (m_save.busy() || (m_values.notifyClients && m_channels.blocksSubmit()))
            return;
        // Validation happens only here, on the current form values; m_existing makes the body an
        // update under the stored case and version.
        const HearingSave save = buildHearingSave(m_values, m_channels.overrideValue(), m_existing);
        if (!save.error.isEmpty()) {
            showError(save.error);
            return;
        }
        m_error.clear();
        // save is captured by value, so later edits to the form do not change what is sent.
        m_save.run([this, save, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
            HearingService *service = m_ctx.hearings;
            const QString id = m_id;
            QString error;
            try {
                if (id.isEmpty())
                    co_await service->createHearing(save.caseId, save.body);
                else
                    co_await service->updateHearing(save.caseId, id, save.body);
            } catch (const std::exception &e) {
                // The update flag decides whether a 409 gets the reload advice.
                error = saveFailureMessage(e, !id.isEmpty());
            }
            if (alive.expired())
                co_return;
            if (!error.isEmpty()) {
                // The form keeps what the user entered so it can be re-applied after a reload.
                showError(error);
                co_return;
            }
            // A notice may now wait for approval: the approval center and its count read it anew.
            if (save.body.value(QLatin1String("notifyClients")).toBool() && m_ctx.records.bus)
                core::notifyResourceChanged(*m_ctx.records.bus, QStringLiteral("norvak/approval-queue"));
            // A successful save leaves the form for the list.
            m_ctx.records.navigate(kListPath);
        });
    }

    // The error stands above the form; the save button is at its foot, so the error takes the
    // focus and comes into view.
    void showError(const QString &error)
    {
        m_error = error;
        m_ctx.records.view->invalidate();
        m_ctx.records.view->focus(kFormErrorId);
    }

    HearingsContext m_ctx;
    QString m_id;
    HearingData m_data;
    HistoryCard m_history;
    records::ClientChannelSelection m_channels;
    Action m_save;
    HearingFormValues m_values;
    std::optional<QJsonObject> m_existing;
    QString m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// The screen classes live in an anonymous namespace, so these factories are the only way to create
// them from outside this file.
std::unique_ptr<ui::Screen> makeHearingListScreen(HearingsContext ctx, QString caseId)
{
    return std::make_unique<HearingListScreen>(std::move(ctx), std::move(caseId));
}

std::unique_ptr<ui::Screen> makeHearingDetailScreen(HearingsContext ctx, QString hearingId)
{
    return std::make_unique<HearingDetailScreen>(std::move(ctx), std::move(hearingId));
}

// An empty hearingId opens the create form, where caseId preselects the case.
std::unique_ptr<ui::Screen> makeHearingFormScreen(HearingsContext ctx, QString hearingId, QString caseId)
{
    return std::make_unique<HearingFormScreen>(std::move(ctx), std::move(hearingId), std::move(caseId));
}

} // namespace norvak::hearings
