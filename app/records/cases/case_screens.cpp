/*
 * Builds the case list, case detail and case form screens and the helpers they share. The list
 * pages cases from the server and reloads on WorkspaceDataChanged; the detail shows a RecordLoader
 * record with a history card, an optional documents section and an assignments dialog; the form
 * creates or edits a case with its clients, Istanbul-midnight dates and per-operation notification
 * channels, and offers restore when the number is already archived. Each write refreshes the
 * snapshot and navigates on success, and a failure is shown only while the screen's alive token
 * exists.
 */
#include "app/records/cases/case_screens.h"

#include "app/core/format/contact.h"
#include "app/core/format/formatters.h"
#include "app/core/format/istanbul_time.h"
#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"
#include "app/records/assignment_card.h"
#include "app/records/clients/client_screens.h"
#include "app/records/directories.h"
#include "app/records/record_loader.h"
#include "app/ui/components/action.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/components/search_combobox.h"
#include "app/ui/view_host.h"

namespace norvak::records {

using namespace ui::components;
using ui::el;
using ui::Node;

// Blank days give JSON null; a day istanbulMidnight rejects returns at once with its message,
// leaving any later field null. A closing day before the opening day sets an error but keeps both
// values.
CaseDates caseDatesFromDays(const QString &openedDay, const QString &closedDay)
{
    CaseDates out;
    out.openedAt = QJsonValue::Null;
    out.closedAt = QJsonValue::Null;
    std::optional<QString> opened, closed;
    if (!openedDay.trimmed().isEmpty()) {
        opened = core::istanbulMidnight(openedDay.trimmed());
        if (!opened) {
            out.error = QStringLiteral("Açılış tarihi geçerli bir gün değil.");
            return out;
        }
        out.openedAt = *opened;
    }
    if (!closedDay.trimmed().isEmpty()) {
        closed = core::istanbulMidnight(closedDay.trimmed());
        if (!closed) {
            out.error = QStringLiteral("Kapanış tarihi geçerli bir gün değil.");
            return out;
        }
        out.closedAt = *closed;
    }
    // The comparison reads both parseInstant results directly, relying on parseInstant accepting
    // every string istanbulMidnight returns. A closing day one day before the opening day gives an
    // earlier instant and so the error.
    if (opened && closed && *core::parseInstant(*closed) < *core::parseInstant(*opened))
        out.error = QStringLiteral("Dava kapanış tarihi açılış tarihinden önce olamaz.");
    return out;
}

namespace {

// Permission keys passed to access.can: update gates editing, delete gates archiving and
// restoring, create gates the new-case button.
const QString kCaseUpdate = QStringLiteral("NORVAK_CASES_UPDATE");
const QString kCaseDelete = QStringLiteral("NORVAK_CASES_DELETE");
const QString kCaseCreate = QStringLiteral("NORVAK_CASES_CREATE");
// Used when an archive failure carries no user message of its own.
const QString kArchiveFailed = QStringLiteral("Dava arşivlenemedi. Yetkinizi kontrol edip tekrar deneyin.");

// The href shows the route after a hash, while the click handler navigates through a copy of
// ctx.navigate, so the link holds no reference to the context itself.
Node link(const RecordsContext &ctx, const QString &label, const QString &path,
          const QString &cls = QStringLiteral("link"))
{
    return el(QStringLiteral("a"))
        .cls(cls)
        .attr(QStringLiteral("href"), u'#' + path)
        .on(QStringLiteral("click"), [nav = ctx.navigate, path](const ui::Event &) { nav(path); })
        .add(label);
}

QString errorText(const std::exception &error, const QString &fallback)
{
    // Only an ApiError with a non-empty user message supplies its own text; any other exception,
    // or an empty message, gives the fallback.
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && !api->userMessage().isEmpty())
        return api->userMessage();
    return fallback;
}

QString numberOf(const QJsonObject &k)
{
    // The short label stands for the case in the list column, titles, aria labels and the confirm
    // text.
    return caseShortLabel(k);
}

Node clientChips(const RecordsContext &ctx, const QJsonObject &k)
{
    Node chips = el(QStringLiteral("div")).cls(QStringLiteral("chips"));
    // One link chip per client that caseClients resolves through the snapshot, each leading to
    // that client's page.
    for (const auto &[id, name] : caseClients(k, ctx.snapshot))
        chips.child(link(ctx, name, QStringLiteral("/app/clients/") + id, QStringLiteral("chip chip--link")));
    return chips;
}

// Opens the archive confirmation; on confirm the task deletes the case, refreshes the snapshot
// and, when leave is true, returns to the case list. The task holds copies of the context and only
// a weak token, so a failure reaches the failed callback only if the screen still exists.
void askArchive(ConfirmDialog &confirm, const RecordsContext &ctx, const QString &id, const QString &number,
                std::shared_ptr<bool> alive, std::function<void(QString)> failed, bool leave, const QString &opener)
{
    ConfirmOptions o;
    o.title = QStringLiteral("Davayı arşivle");
    o.message = QStringLiteral("“%1” arşivlensin mi?").arg(number);
    o.confirmLabel = QStringLiteral("Arşivle");
    o.busyLabel = QStringLiteral("Arşivleniyor…");
    o.danger = true;
    confirm.ask(
        o,
        [ctx, id, weak = std::weak_ptr<bool>(alive), failed, leave]() -> QCoro::Task<> {
            QString error;
            try {
                co_await ctx.service->deleteCase(id);
            } catch (const std::exception &e) {
                error = errorText(e, kArchiveFailed);
            }
            if (error.isEmpty()) {
                ctx.snapshot->refreshAll();
                // The detail screen passes leave as true, because its archived record can no
                // longer be shown; this navigation runs even if that screen is already gone.
                if (leave)
                    ctx.navigate(QStringLiteral("/app/cases"));
                co_return;
            }
            if (!weak.expired())
                failed(error);
        },
        opener);
}

// ---- list ------------------------------------------------------------------------------------

class CaseListScreen final : public ui::Screen {
public:
    // The fetch callback captures the service pointer, not the screen. Filters are copied first,
    // so page, limit and search overwrite any filter of the same name.
    explicit CaseListScreen(RecordsContext ctx)
        : m_ctx(std::move(ctx)), m_list(*m_ctx.view, *m_ctx.timers, QStringLiteral("case-list"),
                                        [service = m_ctx.service](PageQuery q) -> QCoro::Task<PageResult<QJsonObject>> {
                                            QMap<QString, QString> params = q.filters;
                                            params.insert(QStringLiteral("page"), QString::number(q.page));
                                            params.insert(QStringLiteral("limit"), QString::number(q.limit));
                                            params.insert(QStringLiteral("search"), q.search);
                                            // The service page is copied into the list's own
                                            // result type; total and page count pass through
                                            // unchanged.
                                            const RecordPage page = co_await service->casesPage(params);
                                            PageResult<QJsonObject> out;
                                            for (const QJsonValue &v : page.items)
                                                out.items.push_back(v.toObject());
                                            out.total = page.total;
                                            out.totalPages = page.totalPages;
                                            co_return out;
                                        }),
          m_confirm(*m_ctx.view, QStringLiteral("case-archive-confirm"))
    {
        // Any workspace data change reloads the current page; m_list is declared before m_changed,
        // so it exists whenever this callback can run.
        m_changed =
            m_ctx.bus->subscribe<WorkspaceDataChanged>([this](const WorkspaceDataChanged &) { m_list.reload(); });
        m_list.start();
    }

    Node render() override
    {
        // Access is read on every render, so a change of role or permissions shows on the next
        // redraw.
        const core::WorkspaceAccess access = m_ctx.access();
        std::vector<Node> actions;
        if (access.can(kCaseCreate))
            actions.push_back(linkButton(
                QStringLiteral("Yeni Dava"), QStringLiteral("#/app/cases/new"),
                [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/cases/new")); },
                buttonOptions(ButtonKind::Primary)));
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page"));
        page.child(pageHeader(QStringLiteral("Dava yönetimi"), QStringLiteral("Davalar"), std::move(actions)));
        if (!m_archiveError.isEmpty())
            page.child(notice(Tone::Danger, m_archiveError));
        ListTexts texts;
        texts.loading = QStringLiteral("Davalar yükleniyor…");
        texts.errorTitle = QStringLiteral("Davalar yüklenemedi");
        texts.emptyAll = QStringLiteral("Erişebildiğiniz bir dava bulunmuyor.");
        texts.emptyFiltered = QStringLiteral("Aramanıza uygun dava bulunamadı.");
        texts.caption = QStringLiteral("Davalar");
        // One status filter whose options come from caseStatusChoices, in that order.
        std::vector<ListFilter> filters{{QStringLiteral("status"), QStringLiteral("Durum"), {}}};
        for (const auto &[key, label] : caseStatusChoices())
            filters[0].options.push_back({key, label});
        const bool canEdit = access.can(kCaseUpdate);
        // Editing needs only the update permission; archiving needs the manager role as well as
        // the delete permission.
        const bool canArchive = access.manager() && access.can(kCaseDelete);
        std::vector<Column<QJsonObject>> columns{
            {QStringLiteral("Dosya"),
             [this](const QJsonObject &k) {
                 return link(m_ctx, numberOf(k), QStringLiteral("/app/cases/") + idText(k.value(QLatin1String("id"))));
             },
             QStringLiteral("nowrap")},
            {QStringLiteral("Müvekkil"), [this](const QJsonObject &k) { return clientChips(m_ctx, k); }, {}},
            {QStringLiteral("Mahkeme"),
             [](const QJsonObject &k) { return ui::text(k.value(QLatin1String("court")).toString()); },
             {}},
            {QStringLiteral("Dava türü"),
             [](const QJsonObject &k) {
                 const QString t = k.value(QLatin1String("type")).toString();
                 // The type column falls back to caseType when type is empty.
                 return ui::text(t.isEmpty() ? k.value(QLatin1String("caseType")).toString() : t);
             },
             {}},
            {QStringLiteral("Durum"),
             [](const QJsonObject &k) {
                 const QString s = k.value(QLatin1String("status")).toString();
                 return statusChip(caseStatusLabel(s), statusTone(s));
             },
             {}},
            {QStringLiteral("İşlemler"),
             [this, canEdit, canArchive](const QJsonObject &k) {
                 const QString id = idText(k.value(QLatin1String("id")));
                 const QString number = numberOf(k);
                 Node row = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
                 ButtonOptions d = buttonOptions(ButtonKind::Ghost, false, {}, true);
                 // Each row's buttons carry the case number in their aria label, so the buttons of
                 // different rows can be told apart by ear.
                 d.ariaLabel = number + QStringLiteral(" detayı");
                 row.child(linkButton(
                     QStringLiteral("Detay"), QStringLiteral("#/app/cases/") + id,
                     [this, id](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/cases/") + id); }, d));
                 if (canEdit) {
                     ButtonOptions o = buttonOptions(ButtonKind::Ghost, false, {}, true);
                     o.ariaLabel = number + QStringLiteral(" düzenle");
                     row.child(linkButton(
                         QStringLiteral("Düzenle"), QStringLiteral("#/app/cases/%1/edit").arg(id),
                         [this, id](const ui::Event &) {
                             m_ctx.navigate(QStringLiteral("/app/cases/%1/edit").arg(id));
                         },
                         o));
                 }
                 if (canArchive) {
                     // The same per-row element id goes to the button and to askArchive as the
                     // opener.
                     ButtonOptions o =
                         buttonOptions(ButtonKind::Danger, false, QStringLiteral("case-archive-") + id, true);
                     o.ariaLabel = number + QStringLiteral(" sil");
                     row.child(button(
                         QStringLiteral("Sil"),
                         [this, id, number](const ui::Event &) {
                             askArchive(
                                 m_confirm, m_ctx, id, number, m_alive,
                                 [this](QString e) {
                                     m_archiveError = e;
                                     m_ctx.view->invalidate();
                                 },
                                 false, QStringLiteral("case-archive-") + id);
                         },
                         o));
                 }
                 return row;
             },
             QStringLiteral("actions")},
        };
        page.child(card(m_list.render(texts, filters, columns,
                                      [](const QJsonObject &k) { return idText(k.value(QLatin1String("id"))); })));
        page.child(m_confirm.render());
        return page;
    }

private:
    RecordsContext m_ctx;
    ServerPagedList<QJsonObject> m_list;
    ConfirmDialog m_confirm;
    QString m_archiveError;
    core::Subscription m_changed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- detail ----------------------------------------------------------------------------------

class CaseDetailScreen final : public ui::Screen {
public:
    // The loader fetches through the service and can also look the case up in the snapshot. The
    // initializers read m_ctx and m_id, which are declared before the members that use them.
    CaseDetailScreen(RecordsContext ctx, QString id)
        : m_ctx(std::move(ctx)), m_id(std::move(id)),
          m_loader(
              *m_ctx.view, m_id, [service = m_ctx.service](QString id) { return service->caseRecord(id); },
              [snapshot = m_ctx.snapshot](const QString &id) { return snapshot->findCase(id); }),
          m_assignments(m_ctx, RecordKind::Case, m_id), m_timeline(m_ctx, RecordKind::Case, m_id),
          m_dialog(*m_ctx.view, QStringLiteral("case-assignments")),
          m_confirm(*m_ctx.view, QStringLiteral("case-archive-confirm"))
    {
        // Each loaded record resets the responsible shown in the assignments card; setResponsible
        // ignores an unchanged id, so a pending choice survives reloads.
        m_loader.onLoaded = [this] {
            m_assignments.setResponsible(idText(m_loader.record().value(QLatin1String("responsibleLawyerId"))));
        };
        // A successful assignment change re-reads the case so the summary's lawyer line follows
        // it.
        m_assignments.onChanged = [this] { m_loader.load(); };
        // Data changes reload the record and the history; the assignments are not reloaded here.
        m_changed = m_ctx.bus->subscribe<WorkspaceDataChanged>([this](const WorkspaceDataChanged &) {
            m_loader.load();
            m_timeline.load();
        });
        m_loader.load();
        // Sets the responsible at once when a record is available right after load(); a repeat of
        // the same id through onLoaded is a no-op.
        if (m_loader.hasRecord())
            m_assignments.setResponsible(idText(m_loader.record().value(QLatin1String("responsibleLawyerId"))));
        m_timeline.load();
        // The documents section exists only when the context supplies a factory for it.
        if (m_ctx.caseDocuments)
            m_documents = m_ctx.caseDocuments(m_id);
    }

    Node render() override
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page"));
        if (!m_loader.hasRecord()) {
            // Without a record, any state other than NotFound or Failed counts as loading.
            switch (m_loader.state()) {
            case RecordLoader::State::NotFound:
                return page.child(emptyState(
                    QStringLiteral("Kayıt arşivlenmiş, silinmiş veya bu çalışma alanında erişiminize kapalı olabilir."),
                    {link(m_ctx, QStringLiteral("Davalara dön"), QStringLiteral("/app/cases"))},
                    QStringLiteral("Dava bulunamadı")));
            case RecordLoader::State::Failed:
                return page.child(errorState(QStringLiteral("Dava yüklenemedi"),
                                             QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin."),
                                             [this](const ui::Event &) { m_loader.load(); }));
            default:
                return page.child(loadingState(QStringLiteral("Dava yükleniyor…")));
            }
        }
        const QJsonObject k = m_loader.record();
        const core::WorkspaceAccess access = m_ctx.access();
        std::vector<Node> actions;
        // Only managers with the update permission see the assignments button.
        if (access.manager() && access.can(kCaseUpdate))
            actions.push_back(button(
                QStringLiteral("Atanan kullanıcılar"),
                [this](const ui::Event &) {
                    // The assignments are loaded each time the dialog opens, so each opening shows
                    // a fresh list after a loading state.
                    m_assignments.load();
                    m_dialog.open(QStringLiteral("case-assignments-open"));
                },
                buttonOptions(ButtonKind::Secondary, false, QStringLiteral("case-assignments-open"))));
        actions.push_back(
            linkButton(QStringLiteral("Duruşmalar"), QStringLiteral("#/app/hearings?caseId=") + m_id,
                       [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/hearings?caseId=") + m_id); }));
        // Upload needs canMutate as well as the upload permission.
        if (access.canMutate() && access.can(QStringLiteral("NORVAK_DOCUMENTS_UPLOAD")))
            actions.push_back(linkButton(
                QStringLiteral("Belge Yükle"), QStringLiteral("#/app/documents/upload?caseId=") + m_id,
                [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/documents/upload?caseId=") + m_id); }));
        if (access.can(kCaseUpdate))
            actions.push_back(linkButton(
                QStringLiteral("Düzenle"), QStringLiteral("#/app/cases/%1/edit").arg(m_id),
                [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/cases/%1/edit").arg(m_id)); }));
        if (access.manager() && access.can(kCaseDelete))
            actions.push_back(button(
                QStringLiteral("Sil"),
                [this, number = numberOf(k)](const ui::Event &) {
                    askArchive(
                        m_confirm, m_ctx, m_id, number, m_alive,
                        [this](QString e) {
                            m_archiveError = e;
                            m_ctx.view->invalidate();
                        },
                        true, QStringLiteral("case-archive"));
                },
                buttonOptions(ButtonKind::Danger, false, QStringLiteral("case-archive"))));
        const QString status = k.value(QLatin1String("status")).toString();
        Node header =
            pageHeader(QStringLiteral("Dava dosyası"), k.value(QLatin1String("court")).toString(), std::move(actions));
        page.child(std::move(header));
        page.child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("page-sub"))
                       .child(el(QStringLiteral("span")).cls(QStringLiteral("page-sub__number")).add(numberOf(k)))
                       .child(statusChip(caseStatusLabel(status), statusTone(status))));
        if (!m_archiveError.isEmpty())
            page.child(notice(Tone::Danger, m_archiveError));
        page.child(approvalWarning(k));
        Node summary = el(QStringLiteral("dl")).cls(QStringLiteral("summary-list"));
        // Each call appends one term and value pair to the summary list; rows without data are
        // simply not added.
        auto row = [&summary](const QString &term, Node value) {
            summary.child(el(QStringLiteral("div"))
                              .cls(QStringLiteral("summary-list__row"))
                              .child(el(QStringLiteral("dt")).add(term))
                              .child(el(QStringLiteral("dd")).child(std::move(value))));
        };
        row(QStringLiteral("Müvekkil"), clientChips(m_ctx, k));
        const QString lawyer = k.value(QLatin1String("lawyer")).toString().trimmed();
        // An empty or blank lawyer name shows the unassigned text.
        row(QStringLiteral("Sorumlu avukat"), ui::text(lawyer.isEmpty() ? QStringLiteral("Atanmamış") : lawyer));
        const QString decision = k.value(QLatin1String("decisionNumber")).toString();
        if (!decision.isEmpty())
            row(QStringLiteral("Karar numarası"), ui::text(decision));
        const QString opened = k.value(QLatin1String("openedAt")).toString();
        const QString closed = k.value(QLatin1String("closedAt")).toString();
        // The dates row appears when either date is set; a missing opening shows a dash and a
        // missing closing shows the ongoing text.
        if (!opened.isEmpty() || !closed.isEmpty())
            row(QStringLiteral("Açılış / kapanış"),
                ui::text((opened.isEmpty() ? QStringLiteral("—") : core::formatIstanbulDate(QJsonValue(opened))) +
                         QStringLiteral(" · ") +
                         (closed.isEmpty() ? QStringLiteral("Devam ediyor")
                                           : core::formatIstanbulDate(QJsonValue(closed)))));
        // Shown only when the answer carries accessLevel.
        if (k.contains(QLatin1String("accessLevel")))
            row(QStringLiteral("Dava erişimi"),
                ui::text(core::accessLevelLabel(k.value(QLatin1String("accessLevel")).toString())));
        page.child(card(std::move(summary), QStringLiteral("Genel bakış")));
        page.child(m_timeline.render());
        if (m_documents)
            page.child(m_documents->render());
        if (m_dialog.isOpen()) {
            // A running change keeps the dialog open.
            m_dialog.setBusy(m_assignments.busy());
            page.child(m_dialog.render(
                QStringLiteral("Atanan kullanıcılar"), m_assignments.body(),
                {button(
                    QStringLiteral("Kapat"), [this](const ui::Event &) { m_dialog.close(); },
                    buttonOptions(ButtonKind::Secondary, m_assignments.busy(),
                                  QStringLiteral("case-assignments-done")))},
                QStringLiteral("Bu davaya erişen kullanıcıları buradan ekleyebilir veya kaldırabilirsiniz.")));
        }
        page.child(m_confirm.render());
        return page;
    }

private:
    RecordsContext m_ctx;
    QString m_id;
    RecordLoader m_loader;
    AssignmentCard m_assignments;
    TimelineCard m_timeline;
    ModalDialog m_dialog;
    ConfirmDialog m_confirm;
    QString m_archiveError;
    core::Subscription m_changed;
    std::unique_ptr<RecordSection> m_documents; // the case's documents, refreshed on their own
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- form ------------------------------------------------------------------------------------

class CaseFormScreen final : public ui::Screen {
public:
    // The channel selection loads each selected client's notification preferences and redraws on
    // change; the client search combines a snapshot search with a server search. m_ctx is declared
    // first, so every initializer below reads the moved-in context.
    CaseFormScreen(RecordsContext ctx, std::optional<QString> id)
        : m_ctx(std::move(ctx)), m_id(std::move(id)),
          m_channels([notifications =
                          m_ctx.notifications](QString clientId) { return notifications->clientPreferences(clientId); },
                     [view = m_ctx.view] { view->invalidate(); }),
          m_search(
              *m_ctx.view, *m_ctx.timers, QStringLiteral("case-client-search"),
              [this](const QString &text) { return localClients(text); },
              [service = m_ctx.service](QString text) -> QCoro::Task<std::vector<ComboOption>> {
                  const QJsonArray found = co_await service->clients(text);
                  std::vector<ComboOption> out;
                  for (const QJsonValue &v : found)
                      out.push_back(optionFor(v.toObject()));
                  co_return out;
              }),
          m_quickAdd(m_ctx), m_submit([this] { m_ctx.view->invalidate(); }),
          m_restore([this] { m_ctx.view->invalidate(); })
    {
        // Both a picked search result and a client made in the quick-add dialog go through
        // addClient.
        m_search.onPick = [this](const ComboOption &o) { addClient(o.value, o.label); };
        m_search.onAction = [this] { m_quickAdd.open(QStringLiteral("case-client-search")); };
        m_quickAdd.onCreated = [this](const QJsonObject &c) {
            addClient(idText(c.value(QLatin1String("id"))), clientName(c));
        };
        // The connection has no receiver object, so the destructor disconnects it before the
        // captured this would dangle.
        m_snapshotChanged =
            QObject::connect(m_ctx.snapshot, &WorkspaceSnapshotStore::changed, [this] { snapshotChanged(); });
        if (m_id) {
            // The form edits the service's current record, never a snapshot copy that may be older.
            m_loader = std::make_unique<RecordLoader>(
                *m_ctx.view, *m_id, [service = m_ctx.service](QString id) { return service->caseRecord(id); },
                RecordLoader::Lookup{});
            m_loader->onLoaded = [this] { rebuild(); };
            m_loader->load();
        }
        // rebuild does nothing until an edited record arrives; updateChannels gives the channel
        // selection its first input, empty for a new case.
        snapshotChanged();
        rebuild();
        updateChannels();
    }

    ~CaseFormScreen() override { QObject::disconnect(m_snapshotChanged); }

    Node render() override
    {
        const bool editing = m_id.has_value();
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page"));
        const QString back = editing ? QStringLiteral("/app/cases/") + *m_id : QStringLiteral("/app/cases");
        page.child(link(m_ctx, editing && !m_number.isEmpty() ? m_number : QStringLiteral("Davalar"), back,
                        QStringLiteral("back-link")));
        page.child(pageHeader(QStringLiteral("Dava yönetimi"),
                              editing ? QStringLiteral("Davayı düzenle") : QStringLiteral("Yeni Dava")));
        // A null peek means the snapshot has not loaded, and the form needs its clients for search
        // and chips.
        if (!m_ctx.snapshot->peek())
            return page.child(loadingState(QStringLiteral("Norvak verileri hazırlanıyor…")));
        // An empty stamp means rebuild has not yet filled the fields from the record, so the
        // loader's state decides what shows.
        if (editing && m_builtFor.isEmpty()) {
            if (m_loader->state() == RecordLoader::State::NotFound)
                return page.child(emptyState(
                    QStringLiteral("Kayıt arşivlenmiş, silinmiş veya bu çalışma alanında erişiminize kapalı olabilir."),
                    {link(m_ctx, QStringLiteral("Davalara dön"), QStringLiteral("/app/cases"))},
                    QStringLiteral("Dava bulunamadı")));
            if (m_loader->state() == RecordLoader::State::Failed)
                return page.child(errorState(QStringLiteral("Dava yüklenemedi"),
                                             QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin."),
                                             [this](const ui::Event &) { m_loader->load(); }));
            return page.child(loadingState(QStringLiteral("Dava yükleniyor…")));
        }
        const bool busy = m_submit.busy();
        // A lawyer creating a case sees the approval notice; editing never shows it.
        if (!editing && m_ctx.access().role() == core::OfficeRole::Lawyer)
            page.child(notice(Tone::Info, QStringLiteral("Yönetici onayı gerekli"),
                              QStringLiteral("Dava size atanır. Onaylanana kadar yalnız siz ve yöneticiler görebilir; "
                                             "talep İşlem Merkezi’ne düşer.")));
        // The hint appears only while the office has no clients and none are selected.
        if (m_ctx.snapshot->clients().isEmpty() && m_selected.empty())
            page.child(notice(
                Tone::Info, QStringLiteral("Henüz müvekkil yok"),
                QStringLiteral(
                    "Müvekkil alanını açıp Yeni müvekkil ekle seçeneğiyle ilk kaydı burada oluşturabilirsiniz.")));
        Node form = el(QStringLiteral("form"))
                        .cls(QStringLiteral("record-form"))
                        .attr(QStringLiteral("novalidate"), QString())
                        .attr(QStringLiteral("aria-label"),
                              editing ? QStringLiteral("Davayı düzenle") : QStringLiteral("Yeni Dava"))
                        .on(QStringLiteral("submit"), [this](const ui::Event &) {
                            // m_submit runs submit as one action, whose busy state disables the
                            // fields and the button.
                            m_submit.run([this]() -> QCoro::Task<> { co_await submit(); });
                        });
        // The duplicate box shows m_error itself, so the plain error notice is used only without a
        // duplicate.
        if (m_duplicate)
            form.child(duplicateBox());
        else if (!m_error.isEmpty())
            form.child(notice(Tone::Danger, m_error));

        // Related clients.
        Node clients = el(QStringLiteral("fieldset"))
                           .cls(QStringLiteral("fieldset"))
                           .child(el(QStringLiteral("legend")).add(QStringLiteral("İlgili müvekkiller")));
        SearchComboboxTexts texts;
        texts.label = QStringLiteral("Müvekkil ara");
        texts.placeholder = QStringLiteral("Ad, e-posta veya telefonla arayın");
        texts.hint = QStringLiteral("Aynı davayla ilgili tüm müvekkilleri ekleyin; ana müvekkil ayrımı yapılmaz.");
        texts.searching = QStringLiteral("Müvekkiller aranıyor…");
        texts.noMatch = QStringLiteral("Bu aramayla eşleşen müvekkil yok.");
        texts.actionLabel = QStringLiteral("Yeni müvekkil ekle");
        // Clients already chosen are excluded from the search results.
        QStringList excluded;
        for (const auto &[id, name] : m_selected)
            excluded << id;
        m_search.setExcluded(excluded);
        clients.child(m_search.render(texts, busy));
        if (!m_selected.empty()) {
            Node chips = el(QStringLiteral("ul"))
                             .cls(QStringLiteral("chips"))
                             .attr(QStringLiteral("aria-label"), QStringLiteral("Seçili müvekkiller"));
            for (const auto &[id, name] : m_selected) {
                chips.child(
                    el(QStringLiteral("li"))
                        .cls(QStringLiteral("chip"))
                        .child(el(QStringLiteral("span")).add(name))
                        .child(el(QStringLiteral("button"))
                                   .attr(QStringLiteral("type"), QStringLiteral("button"))
                                   .cls(QStringLiteral("chip__remove"))
                                   .attr(QStringLiteral("aria-label"), QStringLiteral("%1 seçimini kaldır").arg(name))
                                   .flag(QStringLiteral("disabled"), busy)
                                   .on(QStringLiteral("click"), [this, id](const ui::Event &) { removeClient(id); })
                                   .add(QStringLiteral("×"))));
            }
            clients
                .child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("field__label"))
                           .add(QStringLiteral("Seçili müvekkiller")))
                .child(std::move(chips));
        }
        form.child(std::move(clients));

        // Each text field writes straight into its member through the pointer, without a redraw;
        // its error text is looked up by field id.
        auto text = [&](const QString &id, const QString &label, const QString &placeholder, QString *value,
                        bool required) {
            FieldProps p;
            p.id = id;
            p.label = label;
            p.placeholder = placeholder;
            p.value = *value;
            p.required = required;
            p.disabled = busy;
            p.message = m_fieldErrors.value(id);
            form.child(textField(p, [value](const ui::Event &e) { *value = e.value; }));
        };
        text(QStringLiteral("case-court"), QStringLiteral("Mahkeme"),
             QStringLiteral("Antalya 4. Asliye Hukuk Mahkemesi"), &m_court, true);
        text(QStringLiteral("case-number"), QStringLiteral("Dosya numarası"), QStringLiteral("2026/417 E."), &m_number,
             true);
        text(QStringLiteral("case-type"), QStringLiteral("Dava türü"), QStringLiteral("Tazminat"), &m_type, true);
        // For an archived case the status select is replaced by a read-only chip, and submit
        // leaves status out of the body.
        if (m_archived) {
            // An archived case comes back only through a manager's restore; the form keeps its state.
            form.child(el(QStringLiteral("div"))
                           .cls(QStringLiteral("field"))
                           .child(el(QStringLiteral("span"))
                                      .cls(QStringLiteral("field__label"))
                                      .add(QStringLiteral("Dava durumu")))
                           .child(statusChip(caseStatusLabel(QStringLiteral("ARCHIVED")),
                                             statusTone(QStringLiteral("ARCHIVED"))))
                           .child(el(QStringLiteral("p"))
                                      .cls(QStringLiteral("field__hint"))
                                      .add(QStringLiteral("Arşivdeki davanın durumu bu formdan değiştirilemez."))));
        } else {
            FieldProps status;
            status.id = QStringLiteral("case-status");
            status.label = QStringLiteral("Dava durumu");
            status.value = m_status;
            status.disabled = busy;
            std::vector<Option> statuses;
            for (const auto &[key, label] : caseStatusChoices())
                statuses.push_back({key, label});
            form.child(selectField(status, statuses, [this](const ui::Event &e) { m_status = e.value; }));
        }
        text(QStringLiteral("case-decision"), QStringLiteral("Karar numarası (isteğe bağlı)"),
             QStringLiteral("2026/88 K."), &m_decision, false);
        FieldProps opened;
        opened.id = QStringLiteral("case-opened");
        opened.label = QStringLiteral("Açılış tarihi (isteğe bağlı)");
        opened.value = m_openedDay;
        opened.disabled = busy;
        form.child(dayField(opened, [this](const ui::Event &e) { m_openedDay = e.value; }));
        FieldProps closed;
        closed.id = QStringLiteral("case-closed");
        closed.label = QStringLiteral("Kapanış tarihi (isteğe bağlı)");
        closed.hint = QStringLiteral("Kapanış, açılış tarihinden önce olamaz.");
        closed.value = m_closedDay;
        closed.disabled = busy;
        form.child(dayField(closed, [this](const ui::Event &e) { m_closedDay = e.value; }));

        // Channels for this operation.
        Node channels = el(QStringLiteral("fieldset"))
                            .cls(QStringLiteral("fieldset"))
                            .child(el(QStringLiteral("legend"))
                                       .add(editing ? QStringLiteral("Dava güncelleme bildirimi")
                                                    : QStringLiteral("Dava oluşturma bildirimi")));
        // When the preferences fail to load, a retry button replaces the toggles.
        if (m_channels.failed()) {
            channels.child(
                notice(Tone::Danger, kPreferencesLoadFailed, {},
                       {button(QStringLiteral("Tekrar dene"), [this](const ui::Event &) { m_channels.retry(); })}));
        } else {
            const ChannelSet value = m_channels.value();
            // One toggle per channel; toggles stay disabled while the form is busy or preferences
            // load.
            for (const QString &channel : core::kChannels) {
                channels.child(toggleField(
                    QStringLiteral("case-channel-") + channel.toLower(), core::channelLabel(channel),
                    value.get(channel),
                    [this, channel](const ui::Event &e) { m_channels.setChannel(channel, e.checked); },
                    QStringLiteral("Seçili müvekkil hazır değilse gönderim beklemeye alınır"),
                    busy || m_channels.loading()));
            }
        }
        channels.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("field__hint"))
                           .add(QStringLiteral("Varsayılan olarak her müvekkilin kendi bildirim tercihleri kullanılır. "
                                               "Buradaki değişiklik yalnız bu işlem için geçerlidir.")));
        form.child(std::move(channels));
        // The same client and channel conditions are checked again in submit, which returns
        // without a message if they hold.
        const bool disabled = busy || m_channels.blocksSubmit() || m_selected.empty();
        form.child(
            el(QStringLiteral("div"))
                .cls(QStringLiteral("form-actions"))
                .child(linkButton(QStringLiteral("Vazgeç"), u'#' + back,
                                  [this, back](const ui::Event &) { m_ctx.navigate(back); }))
                .child(el(QStringLiteral("button"))
                           .attr(QStringLiteral("type"), QStringLiteral("submit"))
                           .id(QStringLiteral("case-submit"))
                           .cls(buttonClass(ButtonKind::Primary))
                           .flag(QStringLiteral("disabled"), disabled)
                           .attr(QStringLiteral("aria-busy"), busy ? QStringLiteral("true") : QStringLiteral("false"))
                           .add(busy      ? QStringLiteral("Kaydediliyor…")
                                : editing ? QStringLiteral("Değişiklikleri kaydet")
                                          : QStringLiteral("Davayı oluştur"))));
        page.child(card(std::move(form)));
        page.child(m_quickAdd.render());
        return page;
    }

private:
    // The secondary line joins e-mail and formatted phone with a dot, or says no contact is known.
    static ComboOption optionFor(const QJsonObject &c)
    {
        QStringList contact;
        const QString email = c.value(QLatin1String("email")).toString();
        const QString phone = c.value(QLatin1String("phone")).toString();
        if (!email.isEmpty())
            contact << email;
        if (!phone.isEmpty())
            contact << core::formatPhoneForDisplay(phone);
        return {idText(c.value(QLatin1String("id"))), clientName(c),
                contact.isEmpty() ? QStringLiteral("İletişim bilgisi yok") : contact.join(QStringLiteral(" · "))};
    }

    std::vector<ComboOption> localClients(const QString &text) const
    {
        // Names are matched after Turkish lowercasing; the e-mail is matched as stored against the
        // lowered needle. An empty needle matches every client.
        const QString needle = core::turkishLower(text.trimmed());
        std::vector<ComboOption> out;
        for (const QJsonValue &v : m_ctx.snapshot->clients()) {
            const QJsonObject c = v.toObject();
            if (needle.isEmpty() || core::turkishLower(clientName(c)).contains(needle) ||
                c.value(QLatin1String("email")).toString().contains(needle))
                out.push_back(optionFor(c));
        }
        return out;
    }

    // Only a redraw is needed, because the local search and the empty-clients hint read the
    // snapshot during render.
    void snapshotChanged() { m_ctx.view->invalidate(); }

    // Empty ids and clients already selected are ignored; the rest are appended in order, and the
    // channel input follows the new list.
    void addClient(const QString &id, const QString &name)
    {
        if (id.isEmpty())
            return;
        for (const auto &[have, n] : m_selected) {
            if (have == id)
                return;
        }
        m_selected.emplace_back(id, name);
        updateChannels();
        m_ctx.view->invalidate();
    }

    void removeClient(const QString &id)
    {
        std::erase_if(m_selected, [&](const auto &p) { return p.first == id; });
        updateChannels();
        m_ctx.view->invalidate();
    }

    void updateChannels()
    {
        QStringList ids;
        for (const auto &[id, name] : m_selected)
            ids << id;
        // The channel event differs for an edit and a new case.
        m_channels.setInput(ids, m_id ? QStringLiteral("CASE_INFO_CHANGED") : QStringLiteral("CASE_CREATED"));
    }

    void rebuild()
    {
        if (!m_loader || !m_loader->hasRecord())
            return;
        const QJsonObject k = m_loader->record();
        // The stamp joins id and updatedAt, such as "42|" followed by the update time; fields are
        // refilled only when it changes, so a reload of the same version keeps the user's edits.
        const QString stamp =
            idText(k.value(QLatin1String("id"))) + u'|' + k.value(QLatin1String("updatedAt")).toString();
        if (stamp == m_builtFor)
            return;
        m_builtFor = stamp;
        m_court = k.value(QLatin1String("court")).toString();
        m_number = caseShortLabel(k);
        m_type = k.value(QLatin1String("type")).toString();
        if (m_type.isEmpty())
            m_type = k.value(QLatin1String("caseType")).toString();
        const QString status = k.value(QLatin1String("status")).toString();
        m_archived = status == QLatin1String("ARCHIVED");
        // An archived or blank status leaves m_status at ACTIVE; an archived case's status is not
        // sent anyway.
        m_status = m_archived || status.isEmpty() ? QStringLiteral("ACTIVE") : status;
        m_decision = k.value(QLatin1String("decisionNumber")).toString();
        m_openedDay = core::toIstanbulDay(k.value(QLatin1String("openedAt")));
        m_closedDay = core::toIstanbulDay(k.value(QLatin1String("closedAt")));
        // The selected clients come from the record through the snapshot and replace any earlier
        // selection.
        m_selected = caseClients(k, m_ctx.snapshot);
        updateChannels();
        m_ctx.view->invalidate();
    }

    Node duplicateBox()
    {
        const DuplicateCaseNumber &d = *m_duplicate;
        const bool archived = d.archived();
        // A server message wins over both built-in texts.
        const QString text = !d.message.isEmpty() ? d.message
                             : archived ? QStringLiteral("Bu mahkemede aynı esas numarasıyla arşivlenmiş bir dava var. "
                                                         "Yeni kayıt açmak yerine arşivdeki davayı geri alın.")
                                        : QStringLiteral("Bu mahkemede aynı esas numarasıyla dava zaten kayıtlı.");
        std::vector<Node> actions;
        // Without a case id no action is offered, only the warning.
        if (d.caseId) {
            const QString caseId = QString::number(*d.caseId);
            const core::WorkspaceAccess access = m_ctx.access();
            // Restore needs the same manager role and delete permission as archiving.
            if (archived && access.manager() && access.can(kCaseDelete)) {
                actions.push_back(m_restore.button(
                    QStringLiteral("Arşivden geri al"), QStringLiteral("Geri alınıyor…"),
                    [this, caseId]() -> QCoro::Task<> { co_await restore(caseId); },
                    buttonOptions(ButtonKind::Primary)));
            } else if (archived) {
                actions.push_back(
                    el(QStringLiteral("p"))
                        .add(QStringLiteral("Arşivden geri almak için büro sahibi veya yönetici avukata başvurun.")));
            } else {
                actions.push_back(
                    link(m_ctx, QStringLiteral("Kayıtlı davayı aç"), QStringLiteral("/app/cases/") + caseId));
            }
        }
        Node box = notice(Tone::Warning,
                          archived ? QStringLiteral("Bu dava arşivde") : QStringLiteral("Bu dava zaten kayıtlı"), text,
                          std::move(actions));
        // m_error is shown under the box here, for example after a failed restore.
        if (!m_error.isEmpty())
            return el(QStringLiteral("div")).child(std::move(box)).child(notice(Tone::Danger, m_error));
        return box;
    }

    // On success the snapshot refreshes and the app opens the restored case even if the form is
    // gone; on failure the text is stored only while the alive token exists.
    QCoro::Task<> restore(QString caseId)
    {
        const std::weak_ptr<bool> alive = m_alive;
        RecordsContext ctx = m_ctx;
        QString error;
        try {
            co_await ctx.service->restoreCase(caseId);
        } catch (const std::exception &e) {
            error =
                errorText(e, QStringLiteral("Arşivdeki dava geri alınamadı. Yetkinizi kontrol edip tekrar deneyin."));
        }
        if (error.isEmpty()) {
            ctx.snapshot->refreshAll();
            ctx.navigate(QStringLiteral("/app/cases/") + caseId);
            co_return;
        }
        if (alive.expired())
            co_return;
        m_error = error;
        m_ctx.view->invalidate();
    }

    QCoro::Task<> submit()
    {
        // Earlier results are cleared first, so each attempt shows only its own errors.
        m_error.clear();
        m_duplicate.reset();
        m_fieldErrors.clear();
        // No client or a blocking channel selection returns silently; the submit button is already
        // disabled in both cases.
        if (m_selected.empty() || m_channels.blocksSubmit())
            co_return;
        const QString court = m_court.trimmed(), number = m_number.trimmed(), type = m_type.trimmed();
        if (court.isEmpty())
            m_fieldErrors.insert(QStringLiteral("case-court"), QStringLiteral("Mahkeme adını yazın."));
        if (number.isEmpty())
            m_fieldErrors.insert(QStringLiteral("case-number"), QStringLiteral("Dosya numarasını yazın."));
        if (type.isEmpty())
            m_fieldErrors.insert(QStringLiteral("case-type"), QStringLiteral("Dava türünü yazın."));
        const CaseDates dates = caseDatesFromDays(m_openedDay, m_closedDay);
        if (!dates.error.isEmpty())
            m_error = dates.error;
        // All missing fields and the date error are gathered before returning, so one attempt
        // reports them together.
        if (!m_fieldErrors.isEmpty() || !m_error.isEmpty()) {
            m_ctx.view->invalidate();
            co_return;
        }
        QJsonArray clientIds;
        for (const auto &[id, name] : m_selected) {
            // Ids checkId rejects are dropped from clientIds.
            if (const auto n = checkId(id))
                clientIds.append(double(*n));
        }
        QJsonObject body{{QStringLiteral("clientIds"), clientIds},
                         {QStringLiteral("court"), court},
                         {QStringLiteral("caseNumber"), number},
                         {QStringLiteral("caseType"), type},
                         {QStringLiteral("decisionNumber"), m_decision.trimmed().isEmpty()
                                                                ? QJsonValue(QJsonValue::Null)
                                                                : QJsonValue(m_decision.trimmed())},
                         {QStringLiteral("openedAt"), dates.openedAt},
                         {QStringLiteral("closedAt"), dates.closedAt}};
        // The status is sent only for a case that is not archived.
        if (!m_archived)
            body.insert(QStringLiteral("status"), m_status);
        // Channels go in only when the user overrode the clients' own preferences.
        if (const auto chosen = m_channels.overrideValue())
            body.insert(QStringLiteral("notificationChannels"), chosen->toJson());
        const bool editing = m_id.has_value();
        // Everything the task needs after the await is copied first, since the form may be gone
        // when the answer arrives.
        const QString editedId = m_id.value_or(QString());
        const std::weak_ptr<bool> alive = m_alive;
        RecordsContext ctx = m_ctx;
        QJsonObject saved;
        QString error;
        std::optional<DuplicateCaseNumber> duplicate;
        try {
            saved = editing ? co_await ctx.service->updateCase(editedId, body) : co_await ctx.service->createCase(body);
        } catch (const std::exception &e) {
            // The exception is checked for a duplicate case number and also turned into an error
            // text; a duplicate then shows its box instead of the plain error.
            duplicate = duplicateCaseNumber(e);
            error = errorText(
                e,
                editing
                    ? QStringLiteral("Dava güncellenemedi. Bilgileri ve dava erişiminizi kontrol edip tekrar deneyin.")
                    : QStringLiteral("Dava oluşturulamadı. Müvekkil ve büro erişiminizi kontrol edip tekrar deneyin."));
        }
        if (error.isEmpty()) {
            ctx.snapshot->refreshAll();
            const QString savedId = editing ? editedId : idText(saved.value(QLatin1String("id")));
            // A create answer without an id leads to the case list instead of a detail page.
            ctx.navigate(savedId.isEmpty() ? QStringLiteral("/app/cases") : QStringLiteral("/app/cases/") + savedId);
            co_return;
        }
        if (alive.expired())
            co_return;
        if (duplicate)
            m_duplicate = duplicate;
        else
            m_error = error;
        m_ctx.view->invalidate();
    }

    RecordsContext m_ctx;
    std::optional<QString> m_id;
    std::unique_ptr<RecordLoader> m_loader;
    ClientChannelSelection m_channels;
    SearchCombobox m_search;
    QuickAddClientDialog m_quickAdd;
    Action m_submit;
    Action m_restore;
    QMetaObject::Connection m_snapshotChanged;
    QString m_builtFor;
    std::vector<std::pair<QString, QString>> m_selected;
    QString m_court, m_number, m_type, m_decision, m_openedDay, m_closedDay;
    QString m_status = QStringLiteral("ACTIVE");
    bool m_archived = false;
    QString m_error;
    QHash<QString, QString> m_fieldErrors;
    std::optional<DuplicateCaseNumber> m_duplicate;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// Each factory moves the context into a new screen, which keeps its own copy from then on.
std::unique_ptr<ui::Screen> makeCaseListScreen(RecordsContext ctx)
{
    return std::make_unique<CaseListScreen>(std::move(ctx));
}
std::unique_ptr<ui::Screen> makeCaseDetailScreen(RecordsContext ctx, QString id)
{
    return std::make_unique<CaseDetailScreen>(std::move(ctx), std::move(id));
}
std::unique_ptr<ui::Screen> makeCaseFormScreen(RecordsContext ctx, std::optional<QString> id)
{
    return std::make_unique<CaseFormScreen>(std::move(ctx), std::move(id));
}

} // namespace norvak::records
