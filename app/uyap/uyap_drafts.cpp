// Imported UYAP documents waiting for approval, shown as rows of the documents table with their own
// accept action. Only managers who may read the bridge and the documents see them.
#include "app/core/format/formatters.h"
#include "app/records/documents/document_model.h"
#include "app/records/documents/document_screens.h"
#include "app/records/office_lists.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"
#include "app/uyap/uyap_drafts.h"

#include <QJsonArray>

namespace norvak::uyap {

using namespace ui::components;
using records::DocumentRow;
using ui::el;
using ui::Node;

namespace {

// Refresh period for the draft list, in milliseconds.
constexpr int kDraftRefreshMs = 15000;

// Reads a string field; a missing key or a non-string value yields an empty string.
QString s(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

class UyapDraftRows final : public records::DocumentDraftRows {
public:
    UyapDraftRows(UyapContext ctx, std::optional<QString> caseId) : m_ctx(std::move(ctx)), m_caseId(std::move(caseId))
    {
        // A flag change reloads even after a failed load. The connection's context is the gate, so
        // the destructor disconnects it.
        m_flagChanged = QObject::connect(m_ctx.feature, &UyapFeatureGate::changed, m_ctx.feature, [this] { load(); });
        m_refresh = m_ctx.timers->start(kDraftRefreshMs, [this] {
            // Periodic reloads stop after a failure until the retry button clears m_failed.
            if (!m_failed)
                load();
        }, true);
        load();
    }
    ~UyapDraftRows() override
    {
        *m_alive = false;
        QObject::disconnect(m_flagChanged);
    }

    bool allowedToSee() const
    {
        // Access is read fresh on every check, so a role change applies to the next render or
        // click.
        const core::WorkspaceAccess a = m_ctx.access();
        return a.manager() && a.can(QStringLiteral("UYAP_BRIDGE_READ")) && a.can(QStringLiteral("NORVAK_DOCUMENTS_READ"));
    }
    bool allowedToAccept() const
    {
        const core::WorkspaceAccess a = m_ctx.access();
        // Accepting needs the manager role plus review, commit and upload rights. Seeing the
        // drafts needs less.
        return a.manager() && a.can(QStringLiteral("UYAP_BRIDGE_REVIEW")) && a.can(QStringLiteral("UYAP_BRIDGE_COMMIT"))
               && a.can(QStringLiteral("NORVAK_DOCUMENTS_UPLOAD"));
    }
    bool mayCreate() const
    {
        const core::WorkspaceAccess a = m_ctx.access();
        // This check does not require the manager role. It only decides, through isDraftAutomatic
        // and mayAcceptDraft, whether a case may be created or matched automatically.
        return a.can(QStringLiteral("NORVAK_CASES_CREATE")) && a.can(QStringLiteral("NORVAK_CLIENTS_CREATE"));
    }

    void load()
    {
        // Only one load runs at a time. Users who may not see drafts, or offices with the flag
        // off, cause no request.
        if (m_loading || !allowedToSee() || !m_ctx.feature->enabled())
            return;
        m_loading = true;
        loadTask(m_alive, this);
    }

    static QCoro::Task<> loadTask(std::shared_ptr<bool> alive, UyapDraftRows *self)
    {
        UyapBridgeService *service = self->m_ctx.service;
        const QString caseId = self->m_caseId.value_or(QString());
        std::optional<QJsonArray> drafts;
        QString error;
        try {
            const UyapBridgeStatus status = co_await service->status();
            // When the status says the feature is off, the drafts become an empty array. That
            // counts as a successful load and clears the rows.
            drafts = status.featureEnabled ? co_await service->importDrafts(caseId) : QJsonArray{};
        } catch (const std::exception &e) {
            // The service turns the exception into a user message, with the given text as
            // fallback.
            error = service->messageFor(e, QStringLiteral("UYAP taslakları yüklenemedi"));
        }
        if (!*alive)
            co_return;
        self->m_loading = false;
        // A failed load keeps the previous drafts visible and only records the error.
        if (drafts) {
            self->m_drafts = *drafts;
            self->m_failed = false;
            // Called after every successful load. It acts only while the case list has never been
            // requested.
            self->ensureCases();
        } else {
            self->m_failed = true;
            self->m_error = error;
        }
        // Tells the documents table its rows changed, then schedules a render.
        self->notify();
    }

    void notify()
    {
        if (changed)
            changed();
        m_ctx.view->invalidate();
    }

    // The office cases are read only when some ready draft has no case of its own.
    void ensureCases()
    {
        // Once the cases are loading, loaded or failed, this never rereads them. Only the reload
        // button calls loadCases again.
        if (m_casesState != CasesState::Idle)
            return;
        for (const QJsonValue &v : m_drafts) {
            const QJsonObject d = v.toObject();
            // A case list is needed only for a ready draft without its own case id, which the
            // picker offers cases for.
            if (isDraftReady(d) && idText(d.value(QLatin1String("caseId"))).isEmpty()) {
                loadCases();
                return;
            }
        }
    }

    void loadCases()
    {
        m_casesState = CasesState::Loading;
        casesTask(m_alive, this);
    }

    static QCoro::Task<> casesTask(std::shared_ptr<bool> alive, UyapDraftRows *self)
    {
        // The list service is built from the workspace records service; it lives on the
        // coroutine's frame for the read.
        records::OfficeListService lists(*self->m_ctx.records);
        std::optional<QJsonArray> cases;
        try {
            cases = co_await lists.cases();
        } catch (...) {
        }
        if (!*alive)
            co_return;
        // A failed read keeps any earlier m_cases. It switches the notice to the reload warning
        // and enables the picker with what it has.
        self->m_casesState = cases ? CasesState::Ready : CasesState::Failed;
        if (cases)
            self->m_cases = *cases;
        self->notify();
    }

    std::vector<DocumentRow> rows(const QSet<QString> &documentIds) override
    {
        std::vector<DocumentRow> out;
        if (!allowedToSee() || !m_ctx.feature->enabled())
            return out;
        // Each draft becomes one ImportDraft row unless it was already accepted and its document
        // is in the table.
        for (const QJsonValue &v : m_drafts) {
            QJsonObject d = v.toObject();
            const QString id = idText(d.value(QLatin1String("id")));
            // Drafts accepted here are hidden once their created document is among documentIds, so
            // the real document row replaces the draft row. For example, draft "7" accepted as
            // document "42" disappears when the table holds "42".
            if (const QString doc = m_acceptedDocuments.value(id); !doc.isEmpty() && documentIds.contains(doc))
                continue;
            const QString type = s(d, "documentType");
            // Stores the id in idText form, so the cell, picker and accept lookups all use the
            // same key as m_acceptedDocuments.
            d.insert("id", id);
            // Search matches the file name, the type code and its label, the case number, the
            // court, and the word UYAP.
            d.insert("searchText", QStringList{s(d, "fileName"), type, records::documentTypeLabel(type), s(d, "caseNumber"),
                                               s(d, "court"), QStringLiteral("UYAP")}
                                       .join(u' '));
            // Maps each draft onto one of two document filter statuses, so the table's status
            // filter applies to drafts too.
            d.insert("filterStatus", isDraftReady(d) ? QStringLiteral("READY_FOR_APPROVAL") : QStringLiteral("CONTENT_PENDING"));
            out.push_back({DocumentRow::Kind::ImportDraft, d});
        }
        return out;
    }

    Node notices() override
    {
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("stack-tight"));
        if (m_failed)
            box.child(notice(Tone::Danger, QStringLiteral("UYAP taslakları yüklenemedi"), m_error,
                             {button(kRetryLabel, [this](const ui::Event &) {
                                  // Clearing the flag before loading also re-enables the periodic
                                  // reloads.
                                  m_failed = false;
                                  load();
                              })}));
        if (m_casesState == CasesState::Failed)
            box.child(notice(Tone::Warning, QStringLiteral("Dava seçenekleri yüklenemedi"), {},
                             {button(QStringLiteral("Davaları yeniden yükle"), [this](const ui::Event &) { loadCases(); })}));
        return box;
    }

    // Columns 0 to 4 are title, type, case, date and status. Any other column index gets the
    // action cell.
    Node cell(int column, const DocumentRow &row) override
    {
        const QJsonObject &d = row.record;
        const QString id = s(d, "id");
        switch (column) {
        case 0:
            return el(QStringLiteral("div"))
                .cls(QStringLiteral("cell-title"))
                .child(el(QStringLiteral("span")).add(s(d, "fileName")))
                .child(badge(QStringLiteral("UYAP"), Tone::Info));
        case 1:
            return ui::text(records::documentTypeLabel(s(d, "documentType")));
        case 2:
            return caseCell(d);
        case 3:
            return ui::text(s(d, "documentDate").isEmpty() ? QStringLiteral("—") : core::formatIstanbulDate(QJsonValue(s(d, "documentDate"))));
        case 4: {
            // Acceptance wins over readiness, so an accepted draft shows as imported even though
            // it is still ready.
            if (m_acceptedDocuments.contains(id))
                return statusChip(QStringLiteral("İçeri alındı"), Tone::Success);
            if (isDraftReady(d))
                return statusChip(QStringLiteral("İçerik hazır · onay bekliyor"), Tone::Info);
            return statusChip(QStringLiteral("Belge içeriği önceki aktarımda gelmemiş"), Tone::Warning);
        }
        default:
            return actionCell(d);
        }
    }

private:
    QString chosenCase(const QJsonObject &d) const
    {
        // The user's pick for this draft, or an empty string if there is none, is combined with
        // the draft's data and the loaded cases.
        return draftCaseId(d, m_picked.value(s(d, "id")), m_cases);
    }

    Node caseCell(const QJsonObject &d)
    {
        const QString id = s(d, "id");
        Node cell = el(QStringLiteral("div")).cls(QStringLiteral("stack-tight"));
        const QString number = s(d, "caseNumber").isEmpty() ? QStringLiteral("—") : s(d, "caseNumber");
        const QString own = idText(d.value(QLatin1String("caseId")));
        // The case number becomes a link only when the draft's own case id is a positive whole
        // number.
        if (positiveWholeId(QJsonValue(own))) {
            const QString path = QStringLiteral("/app/cases/") + own;
            cell.child(el(QStringLiteral("a")).cls(QStringLiteral("link")).attr(QStringLiteral("href"), u'#' + path)
                           .on(QStringLiteral("click"), [nav = m_ctx.navigate, path](const ui::Event &) { nav(path); })
                           .add(number));
        } else {
            cell.child(el(QStringLiteral("span")).add(number));
        }
        cell.child(el(QStringLiteral("span")).cls(QStringLiteral("muted")).add(s(d, "court")));
        const bool accepted = m_acceptedDocuments.contains(id);
        // The picker is shown only for a ready, unaccepted draft with no case of its own that will
        // not be handled automatically.
        if (isDraftReady(d) && own.isEmpty() && !accepted && !isDraftAutomatic(d, mayCreate())) {
            FieldProps props;
            props.id = QStringLiteral("uyap-draft-case-") + id;
            props.label = QStringLiteral("Dava seçin");
            props.value = chosenCase(d);
            std::vector<Option> options;
            // The picker is disabled until the case read finishes. After a failed read it lists
            // whatever cases were loaded before, possibly none.
            if (m_casesState == CasesState::Loading || m_casesState == CasesState::Idle) {
                props.disabled = true;
                options.push_back({QString(), QStringLiteral("Davalar yükleniyor…")});
            } else {
                options.push_back({QString(), QStringLiteral("Dava seçin")});
                for (const QJsonValue &v : m_cases) {
                    const QJsonObject c = v.toObject();
                    // Case objects may name the number "number" or "caseNumber"; "number" is
                    // preferred when present.
                    const QString n = c.contains(QLatin1String("number")) ? s(c, "number") : s(c, "caseNumber");
                    options.push_back({idText(c.value(QLatin1String("id"))), n + QStringLiteral(" · ") + s(c, "court")});
                }
            }
            cell.child(selectField(props, options, [this, id](const ui::Event &e) {
                // Choosing the placeholder stores an empty value, which chosenCase then treats as
                // no pick.
                m_picked.insert(id, e.value);
                notify();
            }));
        }
        return cell;
    }

    Node actionCell(const QJsonObject &d)
    {
        const QString id = s(d, "id");
        Node cell = el(QStringLiteral("div")).cls(QStringLiteral("row-actions stack-tight"));
        if (const QString doc = m_acceptedDocuments.value(id); !doc.isEmpty()) {
            // A document id that is not safe in a path gets no link, leaving the cell empty.
            if (isPathSafeId(doc)) {
                const QString path = QStringLiteral("/app/documents/") + doc + QStringLiteral("/review");
                cell.child(el(QStringLiteral("a")).cls(buttonClass(ButtonKind::Secondary, true)).attr(QStringLiteral("href"), u'#' + path)
                               .on(QStringLiteral("click"), [nav = m_ctx.navigate, path](const ui::Event &) { nav(path); })
                               .add(QStringLiteral("Belgeyi aç")));
            }
            return cell;
        }
        // A draft whose content is missing cannot be accepted. It links to the upload form,
        // prefilled with its case when the case id is positive.
        if (!isDraftReady(d)) {
            QString upload = QStringLiteral("/app/documents/upload");
            if (const auto caseId = positiveWholeId(d.value(QLatin1String("caseId"))))
                upload += QStringLiteral("?caseId=") + QString::number(*caseId);
            return cell.child(el(QStringLiteral("a")).cls(QStringLiteral("link")).attr(QStringLiteral("href"), u'#' + upload)
                                  .on(QStringLiteral("click"), [nav = m_ctx.navigate, upload](const ui::Event &) { nav(upload); })
                                  .add(QStringLiteral("Dosyadan yükle")));
        }
        const bool allowed = allowedToAccept();
        const QString caseId = chosenCase(d);
        const bool automatic = isDraftAutomatic(d, mayCreate());
        const bool may = mayAcceptDraft(d, caseId, mayCreate());
        // One acceptance runs at a time across all rows, so every accept button is disabled while
        // any draft is being accepted.
        ButtonOptions o = buttonOptions(ButtonKind::Primary, !m_accepting.isEmpty() || !may || !allowed, {}, true);
        o.ariaLabel = s(d, "fileName") + QStringLiteral(": onayla ve içeri al");
        cell.child(button(m_accepting == id ? QStringLiteral("Belge içeri alınıyor…") : QStringLiteral("Onayla ve içeri al"),
                          [this, id](const ui::Event &) { accept(id); }, o));
        // Only one hint is shown: missing rights first, then the automatic case note, then the
        // request to match a case.
        if (!allowed) {
            cell.child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(QStringLiteral("Belge aktarımı için yetkiniz bulunmuyor.")));
        } else if (caseId.isEmpty() && automatic) {
            cell.child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(QStringLiteral("Doğrulanan UYAP bilgileriyle dava otomatik oluşturulur veya mevcut davayla eşleştirilir.")));
        } else if (caseId.isEmpty()) {
            const QString sessionId = s(d, "sessionId");
            Node line = el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(QStringLiteral("Önce dava ve müvekkil eşleştirmesi. "));
            if (isPathSafeId(sessionId)) {
                const QString path = reviewPathFor(sessionId);
                line.child(el(QStringLiteral("a")).cls(QStringLiteral("link")).attr(QStringLiteral("href"), u'#' + path)
                               .on(QStringLiteral("click"), [nav = m_ctx.navigate, path](const ui::Event &) { nav(path); })
                               .add(QStringLiteral("Eşleştirmeyi incele")));
            }
            cell.child(std::move(line));
        }
        if (const QString error = m_acceptErrors.value(id); !error.isEmpty())
            cell.child(el(QStringLiteral("p")).cls(QStringLiteral("field__message")).attr(QStringLiteral("role"), QStringLiteral("alert")).add(error));
        return cell;
    }

    void accept(const QString &id)
    {
        // Checked again because the click may come from a render made before another acceptance
        // started or access changed.
        if (!m_accepting.isEmpty() || !allowedToAccept())
            return;
        const QJsonObject *draft = nullptr;
        for (const QJsonValue &v : m_drafts) {
            if (idText(v.toObject().value(QLatin1String("id"))) == id) {
                // The draft is copied into a member so the pointer stays valid; toObject returns a
                // temporary.
                m_current = v.toObject();
                draft = &m_current;
                break;
            }
        }
        if (!draft || !isDraftReady(*draft))
            return;
        const QString caseId = chosenCase(*draft);
        if (!mayAcceptDraft(*draft, caseId, mayCreate()))
            return;
        const QString sessionId = s(*draft, "sessionId");
        // One key per session, draft and case choice: a retry after a lost answer is the same request.
        const QString choice = sessionId + u'|' + id + u'|' + (caseId.isEmpty() ? QStringLiteral("auto") : caseId);
        // operator[] inserts an empty entry, so the key is made once and reused by every retry of
        // the same choice.
        QString &key = m_keys[choice];
        if (key.isEmpty())
            key = newIdempotencyKey(QStringLiteral("uyap-content-"));
        // Marks the draft as in progress and drops its old error before the request starts, so the
        // render shows the busy label.
        m_accepting = id;
        m_acceptErrors.remove(id);
        notify();
        // Arguments go by value because the members may change before the coroutine resumes.
        acceptTask(m_alive, this, sessionId, id, caseId, key, choice);
    }

    static QCoro::Task<> acceptTask(std::shared_ptr<bool> alive, UyapDraftRows *self, QString sessionId, QString id,
                                    QString caseId, QString key, QString choice)
    {
        UyapBridgeService *service = self->m_ctx.service;
        std::optional<QString> documentId;
        QString error;
        try {
            documentId = co_await service->acceptDocumentContent(sessionId, id, caseId, key);
        } catch (const std::exception &e) {
            error = service->messageFor(e, kAcceptFailed);
        }
        if (!*alive)
            co_return;
        // Cleared on success and on failure, so the buttons are enabled again.
        self->m_accepting.clear();
        if (documentId) {
            self->m_acceptedDocuments.insert(id, *documentId);
            // After success the key is dropped; a failure keeps it, so the retry sends the same
            // key.
            self->m_keys.remove(choice);
            // The callback is optional; when set, cached workspace reads are marked stale because
            // a document was created.
            if (self->m_ctx.workspaceChanged)
                self->m_ctx.workspaceChanged();
        } else {
            self->m_acceptErrors.insert(id, error);
        }
        self->notify();
    }

    enum class CasesState { Idle, Loading, Ready, Failed };

    UyapContext m_ctx;
    std::optional<QString> m_caseId;
    QJsonArray m_drafts;
    // Holds the draft being accepted, as a copy of the entry in m_drafts.
    QJsonObject m_current;
    bool m_loading = false;
    bool m_failed = false;
    QString m_error;
    CasesState m_casesState = CasesState::Idle;
    QJsonArray m_cases;
    // Case picks by draft id.
    QHash<QString, QString> m_picked;
    // Idempotency keys by session, draft and case choice.
    QHash<QString, QString> m_keys;
    // Created document id by draft id, for drafts accepted here.
    QHash<QString, QString> m_acceptedDocuments;
    QHash<QString, QString> m_acceptErrors;
    // Id of the draft being accepted, or empty when none is.
    QString m_accepting;
    QMetaObject::Connection m_flagChanged;
    core::TimerHandle m_refresh;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// Returns the rows behind the documents table's draft interface; caseId, when given, is passed to
// the drafts request.
std::unique_ptr<records::DocumentDraftRows> makeUyapDraftRows(UyapContext ctx, std::optional<QString> caseId)
{
    return std::make_unique<UyapDraftRows>(std::move(ctx), std::move(caseId));
}

} // namespace norvak::uyap
