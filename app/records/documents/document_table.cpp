// The documents table (page and case section) and the placeholder review page.
#include "app/core/format/formatters.h"
#include "app/core/format/turkish_text.h"
#include "app/records/documents/document_model.h"
#include "app/records/documents/document_screens.h"
#include "app/records/documents/document_ui.h"
#include "app/records/record_loader.h"
#include "app/ui/components/action.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/view_host.h"

#include <algorithm>

namespace norvak::records {

using namespace ui::components;
using documents_ui::failureText;
using documents_ui::navLink;
using ui::el;
using ui::Node;

namespace {

// Rights checked with access.can: upload also needs a mutable workspace, delete only this right.
const QString kUploadRight = QStringLiteral("NORVAK_DOCUMENTS_UPLOAD");
const QString kDeleteRight = QStringLiteral("NORVAK_DOCUMENTS_DELETE");
// Interval of the table's periodic reread: 15 seconds.
constexpr int kRefreshMs = 15000;

QString documentId(const QJsonObject &d)
{
    return idText(d.value(QLatin1String("id")));
}

QString reviewPath(const QString &id)
{
    return QStringLiteral("/app/documents/%1/review").arg(id);
}

// Related clients: the answer's own names, else the snapshot's, else "Müvekkil #{id}".
std::vector<std::pair<QString, QString>> documentClients(const QJsonObject &d, const WorkspaceSnapshotStore *snapshot)
{
    // Order of the result: the ids in clientIds as listed, then named clients missing from
    // clientIds; for clientIds [7] and clients [{id 9, name "A"}] it gives (7, the snapshot's name
    // or "Müvekkil #7"), then (9, "A").
    std::vector<std::pair<QString, QString>> out;
    QHash<QString, QString> named;
    for (const QJsonValue &v : d.value(QLatin1String("clients")).toArray()) {
        const QJsonObject c = v.toObject();
        const QString id = idText(c.value(QLatin1String("id")));
        const QString name = c.value(QLatin1String("name")).toString().trimmed();
        if (!id.isEmpty() && !name.isEmpty())
            named.insert(id, name);
    }
    QStringList ids;
    for (const QJsonValue &v : d.value(QLatin1String("clientIds")).toArray())
        ids << idText(v);
    for (auto it = named.cbegin(); it != named.cend(); ++it) {
        if (!ids.contains(it.key()))
            ids << it.key();
    }
    for (const QString &id : ids) {
        // Blank ids are dropped here, not while collecting, so a blank entry in clientIds never
        // yields a chip.
        if (id.isEmpty())
            continue;
        QString name = named.value(id);
        if (name.isEmpty() && snapshot) {
            if (const auto client = snapshot->findClient(id))
                name = clientName(*client);
        }
        out.emplace_back(id, name.isEmpty() ? QStringLiteral("Müvekkil #%1").arg(id) : name);
    }
    return out;
}

bool rowMatches(const DocumentRow &row, const QString &search, const QMap<QString, QString> &filters)
{
    const QJsonObject &d = row.record;
    // Draft rows are filtered by their own filterStatus and searchText, so the UYAP status options
    // match only drafts, and READY or FAILED match only documents.
    if (row.kind == DocumentRow::Kind::ImportDraft) {
        const QString status = filters.value(QStringLiteral("status"));
        if (!status.isEmpty() && d.value(QLatin1String("filterStatus")).toString() != status)
            return false;
        return search.isEmpty() || core::turkishLower(d.value(QLatin1String("searchText")).toString()).contains(search);
    }
    if (const QString status = filters.value(QStringLiteral("status"));
        !status.isEmpty() && d.value(QLatin1String("analysisStatus")).toString() != status)
        return false;
    if (search.isEmpty())
        return true;
    const QString type = d.value(QLatin1String("type")).toString();
    // A document matches when the search occurs in its name, its raw type, its type label or its
    // source, each lower-cased by Turkish rules.
    for (const QString &field : {d.value(QLatin1String("name")).toString(), type, documentTypeLabel(type),
                                 d.value(QLatin1String("source")).toString()}) {
        if (core::turkishLower(field).contains(search))
            return true;
    }
    return false;
}

// The table with its own 15-second refresh: one read at a time, and an answer that a newer read
// (or the end of the table) made useless is dropped.
class DocumentTable {
public:
    // The list and dialog ids differ between the page and the case section, so both tables can
    // coexist; the constructor subscribes to data changes, attaches the optional draft rows,
    // starts the timer and issues the first read.
    DocumentTable(RecordsContext ctx, std::optional<QString> caseId)
        : m_ctx(std::move(ctx)), m_caseId(std::move(caseId)),
          m_list(*m_ctx.view, *m_ctx.timers,
                 m_caseId ? QStringLiteral("case-documents") : QStringLiteral("document-list"), rowMatches),
          m_confirm(*m_ctx.view, m_caseId ? QStringLiteral("case-document-delete") : QStringLiteral("document-delete"))
    {
        m_changed = m_ctx.bus->subscribe<WorkspaceDataChanged>([this](const WorkspaceDataChanged &) { reload(); });
        if (m_ctx.importDrafts) {
            // The factory may return no provider; the table then shows documents only and skips
            // the draft cells and notices.
            m_drafts = m_ctx.importDrafts(m_caseId);
            if (m_drafts)
                m_drafts->changed = [this] { showRows(); };
        }
        // The periodic refresh skips a turn while a read is still out.
        m_refresh = m_ctx.timers->start(
            kRefreshMs,
            [this] {
                if (!m_loading)
                    load();
            },
            true);
        load();
    }
    // The flag is shared with reads and delete tasks still running, which check it before touching
    // the table.
    ~DocumentTable() { *m_alive = false; }

    // After a change: a read already out may predate it, so its answer is dropped and read again.
    void reload()
    {
        // A change during a read marks the read as superseded; when it returns, run discards its
        // answer and starts a fresh load.
        if (m_loading) {
            m_superseded = true;
            return;
        }
        load();
    }

    // Each load bumps the generation, so only the newest run may apply its answer.
    void load()
    {
        m_loading = true;
        m_superseded = false;
        run(m_alive, this, ++m_generation);
        m_ctx.view->invalidate();
    }

    Node render()
    {
        const core::WorkspaceAccess access = m_ctx.access();
        const bool mayUpload = access.canMutate() && access.can(kUploadRight);
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        if (!m_deleteError.isEmpty())
            box.child(notice(Tone::Danger, m_deleteError));
        if (m_drafts)
            box.child(m_drafts->notices());
        // The loading state shows only until the first answer, success or failure; later rereads
        // keep the table on screen.
        if (!m_loaded && !m_failed)
            return box.child(loadingState(QStringLiteral("Belgeler yükleniyor…")));
        if (m_failed) {
            box.child(errorState(
                QStringLiteral("Belgeler alınamadı"), m_error, [this](const ui::Event &) { reload(); },
                QStringLiteral("Belgeleri yeniden yükle")));
            // After a failure the last rows stay below the error; with none loaded yet, an empty
            // state follows the error.
            if (m_list.items().empty())
                return box.child(emptyState(QStringLiteral("Yüklenebilen belge yok.")));
        }
        // The bare "no documents" state with the upload link is used only with no search or
        // filter; with a query the list shows its own emptyFiltered text.
        if (m_list.items().empty() && !m_list.hasQuery()) {
            std::vector<Node> actions;
            if (mayUpload)
                actions.push_back(navLink(m_ctx, QStringLiteral("Belge yükle"), uploadPath(),
                                          buttonClass(ButtonKind::Primary, true)));
            return box.child(emptyState(QStringLiteral("Henüz belge yok."), std::move(actions)));
        }
        ListTexts texts;
        texts.loading = QStringLiteral("Belgeler yükleniyor…");
        texts.errorTitle = QStringLiteral("Belgeler alınamadı");
        texts.emptyAll = QStringLiteral("Henüz belge yok.");
        texts.emptyFiltered = QStringLiteral("Aramanıza uygun belge bulunamadı.");
        texts.caption = m_caseId ? QStringLiteral("Davanın belgeleri") : QStringLiteral("Belgeler");
        texts.searchLabel = QStringLiteral("Belge ara");
        texts.searchPlaceholder = QStringLiteral("Belge adı, tür veya kaynak");
        std::vector<ListFilter> filters{{QStringLiteral("status"),
                                         QStringLiteral("Analiz durumu"),
                                         {{QStringLiteral("READY"), QStringLiteral("Hazır")},
                                          {QStringLiteral("PROCESSING"), QStringLiteral("İşleniyor")},
                                          {QStringLiteral("FAILED"), QStringLiteral("Başarısız")}}}};
        const bool drafts = std::any_of(m_list.items().begin(), m_list.items().end(),
                                        [](const DocumentRow &row) { return row.kind == DocumentRow::Kind::ImportDraft; });
        // The UYAP states are offered in the status filter only while draft rows are present.
        if (drafts) {
            filters.front().options.push_back({QStringLiteral("READY_FOR_APPROVAL"), QStringLiteral("UYAP · Onay bekliyor")});
            filters.front().options.push_back({QStringLiteral("CONTENT_PENDING"), QStringLiteral("UYAP · İçerik eksik")});
        }
        // Edit links need a mutable workspace; the delete button needs only the delete right.
        const bool canEdit = access.canMutate();
        const bool canDelete = access.can(kDeleteRight);
        std::vector<Column<DocumentRow>> columns{
            {QStringLiteral("Dosya"),
             [this](const DocumentRow &row) {
                 const QJsonObject &d = row.record;
                 Node cell = el(QStringLiteral("div")).cls(QStringLiteral("cell-title"));
                 cell.child(navLink(m_ctx, d.value(QLatin1String("name")).toString(), reviewPath(documentId(d))));
                 if (d.value(QLatin1String("source")).toString() == QLatin1String("UYAP"))
                     cell.child(badge(QStringLiteral("UYAP"), Tone::Info));
                 return cell;
             },
             {}},
            {QStringLiteral("Tür"),
             [](const DocumentRow &row) {
                 return ui::text(documentTypeLabel(row.record.value(QLatin1String("type")).toString()));
             },
             {}},
            {QStringLiteral("İlgili müvekkiller"),
             [this](const DocumentRow &row) {
                 const auto clients = documentClients(row.record, m_ctx.snapshot);
                 if (clients.empty())
                     return ui::text(QStringLiteral("—"));
                 Node chips = el(QStringLiteral("div")).cls(QStringLiteral("chips"));
                 for (const auto &[id, name] : clients)
                     chips.child(
                         navLink(m_ctx, name, QStringLiteral("/app/clients/") + id, QStringLiteral("chip chip--link")));
                 return chips;
             },
             {}},
            {QStringLiteral("Tarih"),
             [](const DocumentRow &row) {
                 const QString at = row.record.value(QLatin1String("uploadedAt")).toString();
                 return ui::text(at.isEmpty() ? core::kEmptyDateText : core::formatIstanbulDateTime(QJsonValue(at)));
             },
             QStringLiteral("nowrap")},
            {QStringLiteral("Durum"),
             [](const DocumentRow &row) {
                 const QString label = documentStatusLabel(row.record);
                 const QString analysis = row.record.value(QLatin1String("analysisStatus")).toString();
                 // Tone rules: Danger for a failed analysis or a rejected or blocked label, Info
                 // for PROCESSING or QUEUED, Success for approved or sent, else Warning; for
                 // example FAILED is Danger whatever the label says.
                 Tone tone = Tone::Warning;
                 if (analysis == QLatin1String("FAILED") || label == QStringLiteral("Reddedildi") ||
                     label == QStringLiteral("Gönderim engellendi"))
                     tone = Tone::Danger;
                 else if (analysis == QLatin1String("PROCESSING") || analysis == QLatin1String("QUEUED"))
                     tone = Tone::Info;
                 else if (label == QStringLiteral("Onaylandı") || label == QStringLiteral("Gönderildi"))
                     tone = Tone::Success;
                 return statusChip(label, tone);
             },
             {}},
            {QStringLiteral("İşlemler"),
             [this, canEdit, canDelete](const DocumentRow &row) {
                 const QString id = documentId(row.record);
                 const QString name = row.record.value(QLatin1String("name")).toString();
                 Node actions = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
                 ButtonOptions detail = buttonOptions(ButtonKind::Ghost, false, {}, true);
                 detail.ariaLabel = name + QStringLiteral(" detayı");
                 // Both Detay and Düzenle lead to the review page: the hash link and the click
                 // handler point to the same path.
                 actions.child(linkButton(
                     QStringLiteral("Detay"), u'#' + reviewPath(id),
                     [this, id](const ui::Event &) { m_ctx.navigate(reviewPath(id)); }, detail));
                 if (canEdit) {
                     ButtonOptions edit = buttonOptions(ButtonKind::Ghost, false, {}, true);
                     edit.ariaLabel = name + QStringLiteral(" düzenle");
                     actions.child(linkButton(
                         QStringLiteral("Düzenle"), u'#' + reviewPath(id),
                         [this, id](const ui::Event &) { m_ctx.navigate(reviewPath(id)); }, edit));
                 }
                 if (canDelete) {
                     // The opener id, built from the list id and the document id, is passed to the
                     // dialog together with the button.
                     const QString opener = m_list.id() + QStringLiteral("-delete-") + id;
                     ButtonOptions del = buttonOptions(ButtonKind::Danger, false, opener, true);
                     del.ariaLabel = name + QStringLiteral(" sil");
                     actions.child(button(
                         QStringLiteral("Sil"),
                         [this, id, name, opener](const ui::Event &) { askDelete(id, name, opener); }, del));
                 }
                 return actions;
             },
             QStringLiteral("actions")},
        };
        if (m_drafts) {
            // With a drafts provider, every column's cell is wrapped: draft rows get the
            // provider's cell for column index i (0 to 5), and document rows keep the column's own
            // cell.
            for (size_t i = 0; i < columns.size(); ++i) {
                auto own = columns[i].cell;
                columns[i].cell = [this, own, i](const DocumentRow &row) {
                    return row.kind == DocumentRow::Kind::ImportDraft ? m_drafts->cell(int(i), row) : own(row);
                };
            }
        }
        box.child(m_list.render(texts, filters, columns, [](const DocumentRow &row) {
            // Draft keys are prefixed, so a draft and a document with the same id still get
            // distinct row keys.
            return row.kind == DocumentRow::Kind::ImportDraft ? QStringLiteral("uyap-draft-") + documentId(row.record)
                                                              : documentId(row.record);
        }));
        box.child(m_confirm.render());
        return box;
    }

    QString uploadPath() const
    {
        // The case section passes its case on, e.g. "/app/documents/upload?caseId=12".
        return m_caseId ? QStringLiteral("/app/documents/upload?caseId=") + *m_caseId
                        : QStringLiteral("/app/documents/upload");
    }

private:
    // Static and given the alive flag and its generation, so a coroutine that outlives the table
    // or a newer load can tell that before it touches the table.
    static QCoro::Task<> run(std::shared_ptr<bool> alive, DocumentTable *self, quint64 generation)
    {
        WorkspaceService *service = self->m_ctx.service;
        QMap<QString, QString> filters;
        if (self->m_caseId)
            filters.insert(QStringLiteral("caseId"), *self->m_caseId);
        std::optional<QJsonArray> documents;
        QString error;
        try {
            documents = co_await service->documents(filters);
        } catch (const std::exception &e) {
            error = failureText(e, QStringLiteral("Belgeler yüklenemedi."));
        }
        // A destroyed table or a newer load makes this answer useless; m_loading is left as the
        // newer load set it.
        if (!*alive || generation != self->m_generation)
            co_return;
        self->m_loading = false;
        // A change happened while this read was out, so its answer may be older than the change
        // and is read again.
        if (self->m_superseded) {
            self->load();
            co_return;
        }
        // Success replaces the documents and rebuilds the rows with the drafts; a failure keeps
        // the previous rows and m_loaded, and only records the error.
        if (documents) {
            self->m_documents.clear();
            for (const QJsonValue &v : *documents)
                self->m_documents.push_back({DocumentRow::Kind::Document, v.toObject()});
            self->showRows();
            self->m_loaded = true;
            self->m_failed = false;
            self->m_error.clear();
        } else {
            self->m_failed = true;
            self->m_error = error;
        }
        self->m_ctx.view->invalidate();
    }

    // The documents, then the drafts not yet among them.
    void showRows()
    {
        // The copy leaves m_documents holding service rows only, so a later call from the drafts'
        // changed callback can rebuild without a reread.
        std::vector<DocumentRow> rows = m_documents;
        if (m_drafts) {
            QSet<QString> ids;
            for (const DocumentRow &row : m_documents)
                ids.insert(documentId(row.record));
            for (DocumentRow &draft : m_drafts->rows(ids))
                rows.push_back(std::move(draft));
        }
        m_list.setItems(std::move(rows));
        m_ctx.view->invalidate();
    }

    void askDelete(const QString &id, const QString &name, const QString &opener)
    {
        ConfirmOptions o;
        o.title = QStringLiteral("Belgeyi sil");
        o.message = QStringLiteral("“%1” belgesi kalıcı olarak silinsin mi?").arg(name);
        o.confirmLabel = QStringLiteral("Sil");
        o.busyLabel = QStringLiteral("Siliniyor…");
        o.danger = true;
        // An old delete error is cleared each time a new delete is asked.
        m_deleteError.clear();
        m_confirm.ask(
            o,
            [this, id, alive = m_alive]() -> QCoro::Task<> {
                // The context is copied before the await, so the success path can refresh the
                // snapshot without touching this table.
                RecordsContext ctx = m_ctx;
                QString error;
                try {
                    co_await ctx.service->deleteDocument(id);
                } catch (const std::exception &e) {
                    error = failureText(e, QStringLiteral("Belge silinemedi."));
                }
                if (error.isEmpty()) {
                    ctx.snapshot->refreshAll();
                    co_return;
                }
                // A failure is shown only if the table still exists.
                if (*alive) {
                    m_deleteError = error;
                    ctx.view->invalidate();
                }
            },
            opener);
    }

    RecordsContext m_ctx;
    std::optional<QString> m_caseId;
    LocalPagedList<DocumentRow> m_list;
    // The last documents read, without drafts; showRows merges them with the drafts into m_list.
    std::vector<DocumentRow> m_documents;
    std::unique_ptr<DocumentDraftRows> m_drafts;
    ConfirmDialog m_confirm;
    bool m_loading = false;
    bool m_superseded = false;
    // True after the first successful read and never reset, so a later failure keeps showing the
    // rows.
    bool m_loaded = false;
    bool m_failed = false;
    QString m_error;
    QString m_deleteError;
    // Raised by each load; a run whose number no longer matches drops its answer.
    quint64 m_generation = 0;
    core::Subscription m_changed;
    core::TimerHandle m_refresh;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class DocumentListScreen final : public ui::Screen {
public:
    // m_ctx is declared before m_table, so it copies ctx before the table takes ctx by move.
    explicit DocumentListScreen(RecordsContext ctx) : m_ctx(ctx), m_table(std::move(ctx), std::nullopt) {}

    Node render() override
    {
        const core::WorkspaceAccess access = m_ctx.access();
        std::vector<Node> actions;
        if (access.canMutate() && access.can(kUploadRight))
            actions.push_back(linkButton(
                QStringLiteral("Belge yükle"), QStringLiteral("#/app/documents/upload"),
                [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/documents/upload")); },
                buttonOptions(ButtonKind::Primary)));
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("page records-page"))
            .child(pageHeader(QStringLiteral("Belge merkezi"), QStringLiteral("Belgeler"), std::move(actions)))
            .child(m_table.render());
    }

private:
    RecordsContext m_ctx;
    DocumentTable m_table;
};

class CaseDocumentsSection final : public RecordSection {
public:
    CaseDocumentsSection(RecordsContext ctx, QString caseId) : m_table(std::move(ctx), std::move(caseId)) {}
    Node render() override
    {
        // The case's documents table, wrapped in a card titled "Belgeler".
        return card(m_table.render(), QStringLiteral("Belgeler"), {}, QStringLiteral("case-documents-card"));
    }

private:
    DocumentTable m_table;
};

} // namespace

std::unique_ptr<ui::Screen> makeDocumentListScreen(RecordsContext ctx)
{
    return std::make_unique<DocumentListScreen>(std::move(ctx));
}

std::unique_ptr<RecordSection> makeCaseDocumentsSection(RecordsContext ctx, QString caseId)
{
    return std::make_unique<CaseDocumentsSection>(std::move(ctx), std::move(caseId));
}

} // namespace norvak::records
