/*
 * The approved-knowledge page: the user picks a case and client from the directory, reads their
 * latest approved Turkish source, then generates, revises and approves a translation and prepares
 * a notification from it. State flows in layers: the address (tab, caseId, clientId,
 * translationId) drives scopeChanged. That loads the knowledge, which restarts the Workspace,
 * which may then load a translation linked from the address. A knowledge counter, a workspace
 * counter and a shared alive flag let every coroutine drop its answer once the screen is gone or
 * the scope has moved on. A 409, or an answer that no longer fits the shown source, goes through
 * sourceChanged and starts the work over.
 */
#include "app/notifications/knowledge/knowledge_screen.h"

#include "app/core/api/api_error.h"
#include "app/core/api/envelope.h"
#include "app/core/api/resource_changes.h"
#include "app/core/format/formatters.h"
#include "app/core/offices/membership_service.h"
#include "app/core/timers.h"
#include "app/notifications/events/approval_right.h"
#include "app/notifications/knowledge/knowledge_model.h"
#include "app/notifications/knowledge/knowledge_service.h"
#include "app/records/directories.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/components/tabs.h"
#include "app/ui/view_host.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace norvak::notifications {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

const QString kSourceTab = QStringLiteral("source");
const QString kTranslationTab = QStringLiteral("translation");
// The polling period while a translation is GENERATING. A new poll is scheduled only after take()
// accepts an answer that is still generating.
constexpr int kPollMs = 2000;
// The translation text is capped twice: by the textarea's maxlength attribute and by the left() in
// its input handler.
constexpr int kMaxTextLength = 40000;
constexpr int kMaxInstructionLength = 2000;

struct ChannelChoice {
    QString value;
    QString label;
};
// The values are what prepare() sends and what the channel checkbox ids are built from. The array
// order is the order the boxes render in.
const std::vector<ChannelChoice> kChannels{{QStringLiteral("EMAIL"), QStringLiteral("E-posta")},
                                           {QStringLiteral("SMS"), QStringLiteral("SMS")},
                                           {QStringLiteral("WHATSAPP"), QStringLiteral("WhatsApp")}};

// Any value that is not a number passes through toString, so null or missing gives empty text
// after trimming.
QString idOf(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.toString().trimmed();
}

// Falls back to "Dosya #<id>" only when both the short label and the court are empty. A label with
// no court is just the number.
QString caseLabelOf(const QJsonObject &record)
{
    const QString number = records::caseShortLabel(record);
    const QString court = record.value(QLatin1String("court")).toString();
    const QString label = court.isEmpty() ? number : number + QStringLiteral(" · ") + court;
    return label.isEmpty() ? QStringLiteral("Dosya #%1").arg(idOf(record.value(QLatin1String("id")))) : label;
}

// A node that shows a text written in a language: its direction and language announced.
Node languageText(const QString &tag, const QString &textValue, const QString &language)
{
    // lang gets only the primary subtag. dir comes from the target-language list, so the "tr-TR"
    // source, which is not in that list, renders ltr.
    return el(tag)
        .attr(QStringLiteral("lang"), htmlLanguage(language))
        .attr(QStringLiteral("dir"), isRightToLeft(language) ? QStringLiteral("rtl") : QStringLiteral("ltr"))
        .add(textValue);
}

class KnowledgeScreen final : public ui::Screen {
public:
    // m_tabs and m_approver read m_ctx while being built, which works because m_ctx is declared
    // before them. The approver check is given the current membership getter and a redraw to call
    // when its answer arrives.
    KnowledgeScreen(KnowledgeContext ctx, const ui::Location &location)
        : m_ctx(std::move(ctx)), m_tabs(*m_ctx.base.view, QStringLiteral("knowledge-tabs"), kSourceTab),
          m_approver([m = m_ctx.base.memberships]() { return m->getCurrent(); },
                     [v = m_ctx.base.view] { v->invalidate(); })
    {
        // A tab change updates the address and redraws only. No data is reloaded.
        m_tabs.onChange = [this](const QString &key) {
            m_tab = key;
            writeAddress();
            invalidate();
        };
        // The address is read before the workspace exists, so a translationId from a link is
        // already known when the knowledge later restarts the workspace.
        readAddress(location);
        // A workspace exists from the start, so m_ws is never null when render() or busy() reach
        // it.
        m_ws = std::make_unique<Workspace>();
        // Without an office or the read right, the directory is never fetched and render() shows
        // only the access notice.
        if (allowed())
            loadDirectory();
    }

    // Every pending coroutine holds this flag and checks it after its await. Clearing it here
    // makes each of them return without touching the freed screen.
    ~KnowledgeScreen() override { *m_alive = false; }

    void locationChanged(const ui::RouteContext &route) override
    {
        // The old ids are kept so that only a real scope change reloads. A change of tab alone
        // just reselects the tab and redraws.
        const QString caseId = m_caseId, clientId = m_clientId, translationId = m_translationId;
        readAddress(route.location);
        m_tabs.select(m_tab);
        if (caseId != m_caseId || clientId != m_clientId || translationId != m_translationId)
            scopeChanged();
        invalidate();
    }

    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page knowledge-page"));
        // Without access, only the header and the access notice are shown, and nothing else is
        // built.
        if (!allowed()) {
            page.child(pageHeader(QStringLiteral("Avukat onaylı bilgi"), QStringLiteral("Onaylı Bilgi ve Çeviri")));
            page.child(notice(Tone::Warning, QStringLiteral("Avukat erişimi gerekli"),
                              QStringLiteral("Aktif bir büro, avukat rolü, dosya düzenleme erişimi ve bilgilendirme "
                                             "okuma yetkisi gerekir.")));
            return page;
        }
        page.child(pageHeader(QStringLiteral("Avukat onaylı bilgi"), QStringLiteral("Onaylı Bilgi ve Çeviri"), {},
                              QStringLiteral("Müvekkile ait güncel onaylı Türkçe bilgiyi görün, çevirisini inceleyin "
                                             "ve son bildirim onayına hazırlayın.")));
        // Set by sourceChanged. Cleared by choosing a case or client, or by ticking the source
        // confirmation.
        if (m_pageWarning)
            page.child(notice(Tone::Warning, QStringLiteral("İncelemeyi yenileyin"),
                              QStringLiteral("Kaynak veya çeviri sürümü değişti. Önceki inceleme seçimleri kaldırıldı; "
                                             "güncel Türkçe kaynağı Onaylı bilgi sekmesinde yeniden doğrulayın."))
                           .id(QStringLiteral("knowledge-warning")));
        page.child(scopePanel());
        // Keeps the Tabs component in step with m_tab, which the address or the "Çeviriye geç"
        // button may have changed since the last draw.
        m_tabs.select(m_tab);
        page.child(m_tabs.render(QStringLiteral("Onaylı bilgi ve çeviri"),
                                 {{kSourceTab, QStringLiteral("Onaylı bilgi"), {}, false},
                                  {kTranslationTab, QStringLiteral("Çeviri"), {}, false}},
                                 m_tab == kTranslationTab ? translationTab() : sourceTab()));
        return page;
    }

private:
    // Idle means nothing asked yet. Loading, Ready and Failed follow one request.
    enum class Load { Idle, Loading, Ready, Failed };
    // The action now in flight. Any value other than None makes busy() true and locks every
    // control.
    enum class Action { None, Generate, Revise, Approve, Prepare };

    // Everything the translation work holds; replaced whole when the work starts afresh, so no
    // choice made for an older source or translation can survive.
    struct Workspace {
        // The idempotency key book lives inside the workspace, so a restart also starts fresh
        // keys.
        TranslationKeys keys;
        bool sourceConfirmed = false;
        QString language = kDefaultTargetLanguage;
        std::optional<ApprovedTranslation> translation;
        // An editable copy of translatedText. Its trimmed form is what approve() sends.
        QString text;
        bool reviewConfirmed = false;
        // Kept in the order the boxes were ticked. This order feeds the preparation key.
        QStringList channels;
        std::optional<PreparedNotification> prepared;
        bool revisionOpen = false;
        QString instruction;
        // The state of loading a translation named in the address. Any value other than Idle locks
        // the language select.
        Load linked = Load::Idle;
        bool pollFailed = false;
        Action action = Action::None;
        QString error;
        Action errorFrom = Action::None; // which panel shows the error
        // Reset to an empty handle before a new poll is set, and when the language changes.
        core::TimerHandle poll;
    };

    void invalidate() { m_ctx.base.view->invalidate(); }

    bool allowed() const
    {
        // Both the getter and its value must be present. An unset getter and no active office both
        // mean no access.
        return m_ctx.base.organizationId && m_ctx.base.organizationId() && m_ctx.base.can(kCommunicationsRead);
    }

    QString organizationId() const
    {
        const auto id = m_ctx.base.organizationId ? m_ctx.base.organizationId() : std::nullopt;
        // Empty when there is no office. knowledgeInScope refuses an empty office, so nothing
        // would be shown.
        return id ? QString::number(*id) : QString();
    }

    ApprovalRight approvalRight()
    {
        // Needs both the approve and the read right. m_approver combines this with the membership,
        // office and user to decide whether approval is possible.
        const bool holds = m_ctx.base.can(kCommunicationsApprove) && m_ctx.base.can(kCommunicationsRead);
        return m_approver.right(holds, m_ctx.base.organizationId(),
                                m_ctx.base.userId ? m_ctx.base.userId() : std::nullopt);
    }
    bool canApprove() { return approvalRight().canApprove(); }

    // Only one action may run at a time. Scope pickers, language, review and channel controls all
    // consult this.
    bool busy() const { return m_ws->action != Action::None; }

    // ---- address ---------------------------------------------------------------------------------
    void readAddress(const ui::Location &location)
    {
        // Any tab value other than the translation tab falls back to the source tab.
        m_tab = location.queryValue(QStringLiteral("tab")) == kTranslationTab ? kTranslationTab : kSourceTab;
        m_caseId = positiveIdOrEmpty(location.queryValue(QStringLiteral("caseId")));
        // A client id counts only with a valid case id, so "?clientId=5" alone is dropped.
        m_clientId =
            m_caseId.isEmpty() ? QString() : positiveIdOrEmpty(location.queryValue(QStringLiteral("clientId")));
        // A translation id that breaks the character rule becomes empty, as if none were given.
        m_translationId = safeTranslationId(location.queryValue(QStringLiteral("translationId")));
    }

    void writeAddress()
    {
        QUrlQuery query;
        // Empty values are left out entirely rather than written as "name=".
        auto put = [&query](const QString &name, const QString &value) {
            if (!value.isEmpty())
                query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        };
        // The source tab is the default, so it is never written.
        if (m_tab == kTranslationTab)
            put(QStringLiteral("tab"), m_tab);
        put(QStringLiteral("caseId"), m_caseId);
        put(QStringLiteral("clientId"), m_clientId);
        put(QStringLiteral("translationId"), m_translationId);
        const QString q = query.toString(QUrl::FullyEncoded);
        if (m_ctx.base.replace)
            m_ctx.base.replace(q.isEmpty() ? kKnowledgePath : kKnowledgePath + u'?' + q);
    }

    // ---- case directory ----------------------------------------------------------------------------
    void loadDirectory()
    {
        // Idle and Loading both render as loading in scopePanel.
        m_directory = Load::Loading;
        invalidate();
        // Started at once with the raw this pointer and the alive flag. self may be used after the
        // await only while *alive is true, which is checked before the results are stored.
        [](KnowledgeScreen *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            QJsonArray cases;
            QString error;
            bool failed = false;
            try {
                NotificationsContext &c = self->m_ctx.base;
                cases = co_await records::loadCaseDirectory(*c.records, *c.queries, c.access(), c.organizationId());
            } catch (const std::exception &e) {
                failed = true;
                error = core::messageForError(e, QStringLiteral("Dosya listesi alınamadı."), self->m_ctx.base.texts());
            }
            if (!*alive)
                co_return;
            self->m_cases = cases;
            self->m_directory = failed ? Load::Failed : Load::Ready;
            self->m_directoryError = error;
            // Runs after the directory arrives because scopeChosen needs a Ready directory. A case
            // and client from the address are honoured only now.
            self->scopeChanged();
            self->invalidate();
        }(this, m_alive);
    }

    std::optional<QJsonObject> chosenCase() const
    {
        // Matched through idOf, so a numeric id 12 and the address text "12" compare equal.
        for (const QJsonValue &v : m_cases)
            if (idOf(v.toObject().value(QLatin1String("id"))) == m_caseId)
                return v.toObject();
        return std::nullopt;
    }

    // The case's clients: id and name, in the case's order.
    std::vector<Option> clientsOfCase() const
    {
        std::vector<Option> out;
        const auto record = chosenCase();
        if (!record)
            return out;
        // Embedded "clients" objects are read first, then bare "clientIds". The seen list drops
        // repeats across both, so a client listed in both appears once, with its embedded name.
        QStringList seen;
        for (const QJsonValue &v : record->value(QLatin1String("clients")).toArray()) {
            const QJsonObject c = v.toObject();
            const QString id = idOf(c.value(QLatin1String("id")));
            if (id.isEmpty() || seen.contains(id))
                continue;
            seen << id;
            QString name = c.value(QLatin1String("name")).toString().trimmed();
            // A blank embedded name falls back to the directory's display name for that id.
            out.push_back({id, name.isEmpty() ? clientDisplayName(m_ctx.base, id) : name});
        }
        for (const QJsonValue &v : record->value(QLatin1String("clientIds")).toArray()) {
            const QString id = idOf(v);
            if (id.isEmpty() || seen.contains(id))
                continue;
            seen << id;
            out.push_back({id, clientDisplayName(m_ctx.base, id)});
        }
        return out;
    }

    // A client is chosen only when it belongs to the chosen case.
    bool scopeChosen() const
    {
        // Ids from the address are not enough: the client must belong to the case as the directory
        // lists it. A hand-edited address naming a foreign client therefore loads nothing.
        if (m_caseId.isEmpty() || m_clientId.isEmpty() || m_directory != Load::Ready)
            return false;
        for (const Option &o : clientsOfCase())
            if (o.value == m_clientId)
                return true;
        return false;
    }

    QString clientName() const
    {
        for (const Option &o : clientsOfCase())
            if (o.value == m_clientId)
                return o.label;
        // Falls back to the display name when the client is not in the case's list.
        return clientDisplayName(m_ctx.base, m_clientId);
    }

    void chooseCase(const QString &caseId)
    {
        // The scope cannot change while an action runs. The selects are disabled then too.
        if (busy())
            return;
        m_caseId = positiveIdOrEmpty(caseId);
        // A new case starts with no client and no linked translation.
        m_clientId.clear();
        m_translationId.clear();
        m_pageWarning = false;
        writeAddress();
        scopeChanged();
    }

    void chooseClient(const QString &clientId)
    {
        if (busy())
            return;
        m_clientId = positiveIdOrEmpty(clientId);
        m_translationId.clear();
        m_pageWarning = false;
        writeAddress();
        scopeChanged();
    }

    // ---- approved knowledge ------------------------------------------------------------------------
    void scopeChanged()
    {
        // Bumping the counter here makes any pending knowledge or approver-name load drop its
        // answer, even when no new load follows.
        ++m_knowledgeGeneration;
        m_knowledge.reset();
        m_approverName.clear();
        // Without a valid scope, the workspace is still restarted so nothing from the old scope
        // stays on screen.
        if (!scopeChosen()) {
            m_knowledgeState = Load::Idle;
            restartWorkspace();
            invalidate();
            return;
        }
        loadKnowledge();
    }

    void loadKnowledge()
    {
        // Each load takes its own generation number. Only the answer of the latest load is
        // applied.
        const quint64 generation = ++m_knowledgeGeneration;
        m_knowledgeState = Load::Loading;
        m_knowledge.reset();
        // The workspace is restarted before the await. Since knowledgeShown is false while
        // Loading, no action can run against the old source meanwhile.
        restartWorkspace();
        invalidate();
        [](KnowledgeScreen *self, std::shared_ptr<bool> alive, quint64 generation, QString caseId,
           QString clientId) -> QCoro::Task<> {
            std::optional<ApprovedKnowledge> record;
            QString error;
            bool failed = false;
            try {
                KnowledgeService &service = *self->m_ctx.knowledge;
                record = co_await service.current(caseId, clientId);
            } catch (const std::exception &e) {
                failed = true;
                error = core::messageForError(
                    e, QStringLiteral("Kaynak bilgisi alınamadı. Dosya erişiminizi kontrol edin."),
                    self->m_ctx.base.texts());
            }
            if (!*alive || generation != self->m_knowledgeGeneration)
                co_return;
            // A failed load leaves m_knowledge empty, so the source tab shows the error with a
            // retry.
            self->m_knowledgeState = failed ? Load::Failed : Load::Ready;
            self->m_knowledgeError = error;
            // A record for another office, case or client is not this page's to show.
            if (record && knowledgeInScope(*record, self->organizationId(), caseId, clientId))
                self->m_knowledge = record;
            // A second restart, now that the knowledge is known. This is where a translationId
            // from the address finally gets loaded.
            self->restartWorkspace();
            self->loadApproverName();
            self->invalidate();
        }(this, m_alive, generation, m_caseId, m_clientId);
    }

    void loadApproverName()
    {
        if (!m_knowledge)
            return;
        const QString userId = m_knowledge->approvedByUserId;
        // A placeholder shown at once. The member's real name may replace it later.
        m_approverName = userId.isEmpty() ? QStringLiteral("Sistem") : QStringLiteral("Kullanıcı #%1").arg(userId);
        // No lookup for an empty user id ("Sistem") or when no name service is given.
        if (!m_ctx.memberName || userId.isEmpty())
            return;
        // Lookup errors are swallowed and the placeholder stays. The answer is tied to the
        // knowledge generation, so a name meant for an older source is ignored.
        [](KnowledgeScreen *self, std::shared_ptr<bool> alive, quint64 generation, QString userId) -> QCoro::Task<> {
            QString name;
            try {
                name = co_await self->m_ctx.memberName(userId);
            } catch (const std::exception &) {
            }
            if (!*alive || generation != self->m_knowledgeGeneration || name.isEmpty())
                co_return;
            self->m_approverName = name;
            self->invalidate();
        }(this, m_alive, m_knowledgeGeneration, userId);
    }

    bool knowledgeShown() const { return m_knowledgeState == Load::Ready && m_knowledge.has_value(); }

    // ---- translation workspace ---------------------------------------------------------------------
    void restartWorkspace()
    {
        // Bumping this counter turns every workspace coroutine (linked load, poll, action) stale.
        // Their answers are then dropped.
        ++m_wsGeneration;
        m_ws = std::make_unique<Workspace>();
        // A linked translation is read only once the source is shown, because it must be checked
        // against that source.
        if (knowledgeShown() && !m_translationId.isEmpty())
            loadLinked();
    }

    void loadLinked()
    {
        m_ws->linked = Load::Loading;
        m_ws->error.clear();
        // Captured, not bumped: the linked load belongs to the workspace that was just made.
        const quint64 generation = m_wsGeneration;
        invalidate();
        [](KnowledgeScreen *self, std::shared_ptr<bool> alive, quint64 generation, QString id) -> QCoro::Task<> {
            std::optional<ApprovedTranslation> read;
            try {
                KnowledgeService &service = *self->m_ctx.knowledge;
                read = co_await service.translation(id);
            } catch (const std::exception &e) {
                if (!*alive || generation != self->m_wsGeneration)
                    co_return;
                // A 409 means the translation belongs to another source version. It is treated as
                // a source change rather than as a load failure.
                if (knowledgeErrorStatus(e) == 409) {
                    self->sourceChanged();
                    co_return;
                }
                self->m_ws->linked = Load::Failed;
                self->m_ws->error =
                    core::messageForError(e, QStringLiteral("Kayıtlı çeviri yüklenemedi."), self->m_ctx.base.texts());
                self->invalidate();
                co_return;
            }
            if (!*alive || generation != self->m_wsGeneration)
                co_return;
            // The answer must have the asked-for id, be made from the shown source, and be in a
            // listed language. Otherwise the link is stale and everything starts over without it.
            if (read->id != id || !self->m_knowledge || !matchesApprovedSource(*read, *self->m_knowledge) ||
                !isTargetLanguage(read->targetLanguage)) {
                self->sourceChanged();
                co_return;
            }
            Workspace &ws = *self->m_ws;
            ws.linked = Load::Ready;
            // The language is set from the translation before take(), so later answers are checked
            // against this language in accept().
            ws.language = read->targetLanguage;
            self->take(*read);
            self->invalidate();
        }(this, m_alive, generation, m_translationId);
    }

    // Shows an answer as the current translation: its text, with every later choice cleared.
    void take(const ApprovedTranslation &t)
    {
        Workspace &ws = *m_ws;
        ws.translation = t;
        ws.text = t.translatedText.value_or(QString());
        ws.reviewConfirmed = false;
        ws.channels.clear();
        ws.prepared.reset();
        ws.revisionOpen = false;
        ws.instruction.clear();
        ws.pollFailed = false;
        // Polling starts only when the taken answer is still GENERATING.
        schedulePoll();
    }

    // An answer replaces the shown translation only when it belongs to the shown source and the
    // chosen language; anything else means the source moved on under us.
    bool accept(const ApprovedTranslation &t)
    {
        if (!m_knowledge || !matchesApprovedSource(t, *m_knowledge) || t.targetLanguage != m_ws->language) {
            sourceChanged();
            return false;
        }
        take(t);
        return true;
    }

    void schedulePoll()
    {
        Workspace &ws = *m_ws;
        // The earlier handle is dropped before deciding, so a translation that has left GENERATING
        // is not polled again.
        ws.poll = {};
        if (!ws.translation || ws.translation->status != QLatin1String("GENERATING"))
            return;
        // Each timer runs one check. The next poll comes only when that check's answer is accepted
        // and is still generating.
        ws.poll = m_ctx.base.timers->start(kPollMs, [this] { checkGenerating(); });
    }

    void checkGenerating()
    {
        Workspace &ws = *m_ws;
        if (!ws.translation)
            return;
        // Cleared so the retry notice disappears while the check runs.
        ws.pollFailed = false;
        const quint64 generation = m_wsGeneration;
        const QString id = ws.translation->id;
        invalidate();
        [](KnowledgeScreen *self, std::shared_ptr<bool> alive, quint64 generation, QString id) -> QCoro::Task<> {
            std::optional<ApprovedTranslation> read;
            try {
                KnowledgeService &service = *self->m_ctx.knowledge;
                read = co_await service.translation(id);
            } catch (const std::exception &e) {
                if (!*alive || generation != self->m_wsGeneration)
                    co_return;
                if (knowledgeErrorStatus(e) == 409) {
                    self->sourceChanged();
                    co_return;
                }
                // A non-409 failure ends polling, because nothing reschedules. The user retries
                // with the button the notice shows.
                self->m_ws->pollFailed = true;
                self->invalidate();
                co_return;
            }
            // The answer is also dropped if the shown translation was replaced meanwhile, for
            // example by a revision or a language change.
            if (!*alive || generation != self->m_wsGeneration || !self->m_ws->translation ||
                self->m_ws->translation->id != id)
                co_return;
            if (read->id != id) {
                self->sourceChanged();
                co_return;
            }
            // accept() either takes the answer, rescheduling if it is still generating, or
            // restarts on a mismatch.
            self->accept(*read);
            self->invalidate();
        }(this, m_alive, generation, id);
    }

    // ---- actions -----------------------------------------------------------------------------------
    // Runs one translation action: one at a time, never after the source changed (the workspace
    // generation moves on), with the 409 rule and the Turkish error text.
    void run(Action action, std::function<QCoro::Task<>()> work)
    {
        // Rights are checked again when the action runs, not only through the disabled buttons.
        if (busy() || !knowledgeShown() || !canApprove())
            return;
        // Set before the coroutine starts, so busy() locks every control immediately.
        m_ws->action = action;
        m_ws->error.clear();
        const quint64 generation = m_wsGeneration;
        invalidate();
        [](KnowledgeScreen *self, std::shared_ptr<bool> alive, quint64 generation, Action action,
           std::function<QCoro::Task<>()> work) -> QCoro::Task<> {
            try {
                co_await work();
            } catch (const std::exception &e) {
                if (!*alive || generation != self->m_wsGeneration)
                    co_return;
                // The busy state is cleared only for the workspace that started the action. A
                // restarted workspace already begins with None.
                self->m_ws->action = Action::None;
                if (knowledgeErrorStatus(e) == 409) {
                    self->sourceChanged();
                    co_return;
                }
                // errorFrom decides which panel shows the message. See errorOf.
                self->m_ws->error = core::messageForError(e, kTranslationFailed, self->m_ctx.base.texts());
                self->m_ws->errorFrom = action;
                self->invalidate();
                co_return;
            }
            if (!*alive || generation != self->m_wsGeneration)
                co_return;
            self->m_ws->action = Action::None;
            self->invalidate();
        }(this, m_alive, generation, action, std::move(work));
    }

    // The answer of an action is applied only while the workspace it was asked from still lives.
    bool stillCurrent(quint64 generation, const std::shared_ptr<bool> &alive) const
    {
        // The separate alive check is needed because m_wsGeneration lives in the screen and must
        // not be read after it is destroyed.
        return *alive && generation == m_wsGeneration;
    }

    void generate(int revision)
    {
        // Revision 1, the first attempt, is always allowed. A later attempt n needs n-1 below the
        // cap: with a cap of 20, a FAILED revision 19 allows 20, and a FAILED revision 20 allows
        // none.
        if (!m_knowledge || (revision != 1 && !nextRevisionAvailable(revision - 1)))
            return;
        GenerateRequest request;
        request.caseId = m_caseId;
        request.clientId = m_clientId;
        request.targetLanguage = m_ws->language;
        // The shown source's fingerprint travels with the request, so the request names the exact
        // source version it was made from.
        request.expectedApprovalContentHash = m_knowledge->approvalContentHash;
        request.revision = revision;
        // One key per language and revision, so a double click on the same attempt sends the same
        // key.
        request.idempotencyKey = m_ws->keys.generation(m_ws->language, revision);
        const quint64 generation = m_wsGeneration;
        run(Action::Generate, [this, request, generation, alive = m_alive]() -> QCoro::Task<> {
            KnowledgeService &service = *m_ctx.knowledge;
            const ApprovedTranslation answer = co_await service.generate(request);
            if (!*alive || !stillCurrent(generation, alive))
                co_return;
            // An answer for another source or language does not show. accept() turns it into a
            // source change instead.
            accept(answer);
        });
    }

    void revise()
    {
        Workspace &ws = *m_ws;
        // The instruction needs at least two non-space characters, and the shown revision must be
        // below the cap.
        if (!m_knowledge || !ws.translation || ws.instruction.trimmed().size() < 2 ||
            !nextRevisionAvailable(ws.translation->revision))
            return;
        GenerateRequest request;
        request.caseId = m_caseId;
        request.clientId = m_clientId;
        request.targetLanguage = ws.language;
        request.expectedApprovalContentHash = m_knowledge->approvalContentHash;
        // The request asks for one past the shown revision: revising revision 3 asks for 4.
        request.revision = ws.translation->revision + 1;
        request.revisionOf = ws.translation->id;
        request.expectedTranslationHash = ws.translation->translationHash;
        // The trimmed instruction is both sent and used as part of the key, so whitespace-only
        // edits reuse the key.
        request.instruction = ws.instruction.trimmed();
        request.idempotencyKey =
            ws.keys.revision(request.revisionOf, request.expectedTranslationHash, request.instruction);
        const quint64 generation = m_wsGeneration;
        run(Action::Revise, [this, request, generation, alive = m_alive]() -> QCoro::Task<> {
            KnowledgeService &service = *m_ctx.knowledge;
            const ApprovedTranslation answer = co_await service.generate(request);
            if (!*alive || !stillCurrent(generation, alive))
                co_return;
            // A revision is a new translation, exactly one revision on, still to be reviewed.
            if (answer.id == request.revisionOf || answer.revision != request.revision ||
                answer.status == QLatin1String("APPROVED")) {
                // The same id, a wrong revision number, or an already approved answer all count as
                // a moved source.
                sourceChanged();
                co_return;
            }
            accept(answer);
        });
    }

    void approve()
    {
        Workspace &ws = *m_ws;
        // Approval needs the review box ticked, the revision editor closed and non-empty text. The
        // approve button's ready flag mirrors these checks.
        if (!m_knowledge || !ws.translation || !ws.reviewConfirmed || ws.revisionOpen || ws.text.trimmed().isEmpty())
            return;
        const QString id = ws.translation->id;
        const QString sourceHash = ws.translation->sourceApprovalContentHash;
        const QString hash = ws.translation->translationHash;
        // The trimmed edited text is approved together with the source and translation
        // fingerprints it was reviewed against.
        const QString reviewed = ws.text.trimmed();
        const quint64 generation = m_wsGeneration;
        run(Action::Approve, [this, id, sourceHash, hash, reviewed, generation, alive = m_alive]() -> QCoro::Task<> {
            KnowledgeService &service = *m_ctx.knowledge;
            const ApprovedTranslation answer = co_await service.approve(id, sourceHash, hash, reviewed);
            if (!*alive || !stillCurrent(generation, alive))
                co_return;
            accept(answer);
        });
    }

    void prepare()
    {
        Workspace &ws = *m_ws;
        // Only an approved translation with at least one channel, and only once. After prepared is
        // set, the panel shows the link instead of the button.
        if (!ws.translation || ws.translation->status != QLatin1String("APPROVED") || ws.channels.isEmpty() ||
            ws.prepared)
            return;
        const QString id = ws.translation->id;
        const QString hash = ws.translation->translationHash;
        const QStringList channels = ws.channels;
        // The same translation, fingerprint and channels keep one key: a repeat after a lost answer,
        // or another click after a refusal, gets the event already made instead of a second one.
        const QString key = ws.keys.preparation(id, hash, channels);
        const quint64 generation = m_wsGeneration;
        run(Action::Prepare, [this, id, hash, channels, key, generation, alive = m_alive]() -> QCoro::Task<> {
            KnowledgeService &service = *m_ctx.knowledge;
            const PreparedNotification event = co_await service.prepare(id, hash, channels, key);
            if (!*alive || !stillCurrent(generation, alive))
                co_return;
            // An event not in PENDING_APPROVAL, or one with no id, shows an error but leaves
            // prepared empty. The button stays, and another click reuses the same key.
            if (event.status != QLatin1String("PENDING_APPROVAL") || event.id.isEmpty()) {
                m_ws->error = QStringLiteral("Bildirim onay bekleyen durumda değil. Bilgilendirmeler ekranından kaydı "
                                             "kontrol edin.");
                m_ws->errorFrom = Action::Prepare;
                // No redraw here: run() clears the action and redraws once this work returns.
                co_return;
            }
            m_ws->prepared = event;
            // The approval center and the shell's badge count the new waiting notification at once.
            if (m_ctx.base.bus) {
                // Only when a bus was given. The paths name the two resources whose listeners
                // should refresh.
                core::notifyResourceChanged(*m_ctx.base.bus, QStringLiteral("norvak/approval-queue"));
                core::notifyResourceChanged(*m_ctx.base.bus, QStringLiteral("norvak/communications"));
            }
        });
    }

    void changeLanguage(const QString &language)
    {
        Workspace &ws = *m_ws;
        // The language is locked while an action runs or while a linked translation is loading,
        // loaded or failed. Unknown or unchanged values are ignored.
        if (busy() || ws.linked != Load::Idle || !isTargetLanguage(language) || language == ws.language)
            return;
        ws.language = language;
        // Drops the translation and every choice tied to it, but keeps the same workspace, so its
        // keys and the source confirmation survive.
        ws.translation.reset();
        ws.poll = {};
        ws.text.clear();
        ws.reviewConfirmed = false;
        ws.channels.clear();
        ws.prepared.reset();
        ws.revisionOpen = false;
        ws.instruction.clear();
        ws.error.clear();
        invalidate();
    }

    // Source-changed reset: nothing chosen for the old source survives; the address forgets the
    // translation, the source is read again and the work starts afresh.
    void sourceChanged()
    {
        // The translation id is forgotten, so a stale link is not loaded again after the restart.
        m_translationId.clear();
        m_pageWarning = true;
        m_sourceChangedNotice = true;
        writeAddress();
        // With a valid scope the knowledge is read again, and that restarts the workspace itself.
        // Otherwise only the workspace restarts.
        if (scopeChosen())
            loadKnowledge();
        else
            restartWorkspace();
        invalidate();
    }

    void reloadKnowledge()
    {
        // A reload is refused while an action runs, since it would restart the workspace under it.
        if (busy() || !scopeChosen())
            return;
        loadKnowledge();
    }

    // ---- rendering: scope ------------------------------------------------------------------------
    Node scopePanel()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-scope"));
        body.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("muted"))
                       .add(QStringLiteral(
                           "Onaylı bilgisini görüntülemek ve çevirmek istediğiniz dosya ile müvekkili seçin.")));
        // Idle also shows as loading, because the constructor starts the directory load as soon as
        // access allows.
        if (m_directory == Load::Loading || m_directory == Load::Idle) {
            body.child(loadingState(QStringLiteral("Dosyalar yükleniyor…")));
            return card(std::move(body), QStringLiteral("Dosya ve müvekkil"), {}, QStringLiteral("knowledge-scope"));
        }
        if (m_directory == Load::Failed) {
            // The retry reloads the whole directory.
            body.child(errorState(QStringLiteral("Dosyalar yüklenemedi"), m_directoryError,
                                  [this](const ui::Event &) { loadDirectory(); }));
            return card(std::move(body), QStringLiteral("Dosya ve müvekkil"), {}, QStringLiteral("knowledge-scope"));
        }
        // Both selects are disabled while an action runs, matching the busy() guards in chooseCase
        // and chooseClient.
        const bool locked = busy();
        Node fields = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-scope__fields"));
        if (m_cases.isEmpty()) {
            fields.child(emptyState(QStringLiteral("Erişebildiğiniz dosya bulunmuyor.")));
        } else {
            // The empty first option stands for no choice. Picking it clears the case through
            // positiveIdOrEmpty.
            std::vector<Option> cases{{QString(), QStringLiteral("Dosya seçin")}};
            for (const QJsonValue &v : m_cases) {
                const QJsonObject c = v.toObject();
                cases.push_back({idOf(c.value(QLatin1String("id"))), caseLabelOf(c)});
            }
            FieldProps caseProps;
            caseProps.id = QStringLiteral("knowledge-case");
            caseProps.label = QStringLiteral("Dosya");
            // A case id from the address that is missing from the directory shows as unselected.
            caseProps.value = chosenCase() ? m_caseId : QString();
            caseProps.disabled = locked;
            Node caseField = selectField(caseProps, cases, [this](const ui::Event &e) { chooseCase(e.value); });
            fields.child(std::move(caseField));

            std::vector<Option> clients{{QString(), QStringLiteral("Müvekkil seçin")}};
            const std::vector<Option> ofCase = clientsOfCase();
            clients.insert(clients.end(), ofCase.begin(), ofCase.end());
            FieldProps clientProps;
            clientProps.id = QStringLiteral("knowledge-client");
            clientProps.label = QStringLiteral("Müvekkil");
            clientProps.value = scopeChosen() ? m_clientId : QString();
            // The client select stays disabled until the chosen case is found in the directory.
            clientProps.disabled = locked || !chosenCase();
            fields.child(selectField(clientProps, clients, [this](const ui::Event &e) { chooseClient(e.value); }));
            // A case with no linked clients gets a warning. Its client select offers only the
            // placeholder.
            if (chosenCase() && ofCase.empty())
                body.child(notice(Tone::Warning, QStringLiteral("Dosyada bağlı müvekkil bulunmuyor. Önce dosyanın "
                                                                "müvekkil bağlantısını tamamlayın.")));
        }
        body.child(std::move(fields));
        return card(std::move(body), QStringLiteral("Dosya ve müvekkil"), {}, QStringLiteral("knowledge-scope"));
    }

    // ---- rendering: source tab ---------------------------------------------------------------------
    Node sourceTab()
    {
        // Each state gets its own view, in order: no scope, still loading, failed, no knowledge,
        // then the source itself.
        if (!scopeChosen())
            return emptyState(QStringLiteral("Güncel avukat onaylı Türkçe bilgi, seçilen dosya ve müvekkil için burada "
                                             "görünür."),
                              {}, QStringLiteral("Dosya ve müvekkil seçin"));
        if (m_knowledgeState == Load::Loading || m_knowledgeState == Load::Idle)
            return loadingState(QStringLiteral("Güncel onaylı Türkçe bilgi doğrulanıyor…"));
        if (m_knowledgeState == Load::Failed)
            return errorState(
                QStringLiteral("Onaylı bilgi yüklenemedi"), m_knowledgeError,
                [this](const ui::Event &) { loadKnowledge(); }, QStringLiteral("Kaynağı yeniden yükle"));
        // Loaded without error but nothing to show: either no record came back, or it was outside
        // the office, case or client.
        if (!m_knowledge)
            return emptyState(QStringLiteral("Bu müvekkil ve dosya için kullanılabilir avukat onaylı bildirim "
                                             "bulunmuyor. Önce Türkçe bilgilendirme metnini son onay akışından "
                                             "geçirin."),
                              {}, QStringLiteral("Güncel onaylı bilgi yok"));
        const ApprovedKnowledge &k = *m_knowledge;
        const auto record = chosenCase();
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-source"));
        body.child(el(QStringLiteral("h3")).cls(QStringLiteral("knowledge-source__title")).add(k.title));
        // Falls back to "Dosya #<id>" if the case is no longer in the directory.
        body.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("muted"))
                       .add((record ? caseLabelOf(*record) : QStringLiteral("Dosya #%1").arg(m_caseId)) +
                            QStringLiteral(" · ") + clientName()));
        body.child(
            languageText(QStringLiteral("div"), k.bodyText, kSourceLanguage).cls(QStringLiteral("knowledge-text")));
        Node approval = el(QStringLiteral("p")).cls(QStringLiteral("knowledge-approval"));
        approval.child(el(QStringLiteral("strong")).add(QStringLiteral("Türkçe kaynak onayı")));
        // m_approverName may still hold the placeholder until the member-name lookup answers.
        approval.child(
            el(QStringLiteral("span"))
                .add(m_approverName + QStringLiteral(" · ") + core::formatIstanbulDateTime(QJsonValue(k.approvedAt))));
        body.child(std::move(approval));
        Node details = el(QStringLiteral("details")).cls(QStringLiteral("knowledge-fingerprints"));
        details.child(el(QStringLiteral("summary")).add(QStringLiteral("Onay kaydı ve sürüm bağlantısı")));
        Node list = el(QStringLiteral("dl"));
        list.child(el(QStringLiteral("dt")).add(QStringLiteral("Kaynak onay parmak izi")));
        list.child(el(QStringLiteral("dd")).child(el(QStringLiteral("code")).add(k.approvalContentHash)));
        list.child(el(QStringLiteral("dt")).add(QStringLiteral("Kaynak kayıt parmak izi")));
        list.child(el(QStringLiteral("dd")).child(el(QStringLiteral("code")).add(k.requestHash)));
        details.child(std::move(list));
        body.child(std::move(details));
        body.child(notice(Tone::Info,
                          QStringLiteral("Sesli entegrasyonlar, sunucuda doğrulanmış müvekkil kimliği ve dosya "
                                         "erişimiyle yalnız güncel avukat onaylı bilgiye dayanabilir. Onaylı bilgi "
                                         "bulunmadığında avukata yönlendirme gerekir.")));
        // The event id is percent-encoded into the path. The same path is used for the link's href
        // and for navigate().
        const QString eventPath = QStringLiteral("/app/communications/") +
                                  QString::fromLatin1(QUrl::toPercentEncoding(k.notificationEventId)) +
                                  QStringLiteral("?by=event");
        Node actions = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-actions"));
        actions.child(linkButton(QStringLiteral("Kaynağın bilgilendirme kaydını aç"), u'#' + eventPath,
                                 [this, eventPath](const ui::Event &) { m_ctx.base.navigate(eventPath); }));
        // Disabled while busy. reloadKnowledge checks busy() again.
        actions.child(button(
            QStringLiteral("Onaylı bilgiyi yenile"), [this](const ui::Event &) { reloadKnowledge(); },
            buttonOptions(ButtonKind::Secondary, busy())));
        actions.child(button(
            QStringLiteral("Çeviriye geç"),
            [this](const ui::Event &) {
                // Switches the tab through the address, the same way the tab control does.
                m_tab = kTranslationTab;
                writeAddress();
                invalidate();
            },
            buttonOptions(ButtonKind::Primary)));
        body.child(std::move(actions));
        return body;
    }

    // ---- rendering: translation tab ----------------------------------------------------------------
    Node translationTab()
    {
        if (!knowledgeShown()) {
            // The loading text shows only while a chosen scope is loading. Otherwise the user is
            // told to choose a scope first.
            const bool loading = scopeChosen() && m_knowledgeState == Load::Loading;
            return emptyState(loading ? QStringLiteral("Güncel onaylı Türkçe bilgi doğrulanıyor…")
                                      : QStringLiteral("Önce dosya ve müvekkil seçin; çeviri yalnız güncel avukat "
                                                       "onaylı Türkçe bilgiden hazırlanır."),
                              {}, QStringLiteral("Çeviri için onaylı bilgi gerekli"));
        }
        Node out = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-translation"));
        out.child(workspacePanel());
        Workspace &ws = *m_ws;
        // The review panel shows for DRAFT or APPROVED, the prepare panel only for APPROVED.
        // GENERATING and FAILED show only the workspace panel.
        if (ws.translation &&
            (ws.translation->status == QLatin1String("DRAFT") || ws.translation->status == QLatin1String("APPROVED")))
            out.child(reviewPanel());
        if (ws.translation && ws.translation->status == QLatin1String("APPROVED"))
            out.child(preparePanel());
        return out;
    }

    Node workspacePanel()
    {
        Workspace &ws = *m_ws;
        const ApprovalRight right = approvalRight();
        const bool may = right.canApprove();
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-workspace"));
        body.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("muted"))
                       .add(QStringLiteral(
                           "Çeviri bu Türkçe kaynak sürümüne bağlıdır. Kaynak değişirse inceleme yeniden başlar.")));
        // While the right is being checked or its check failed, the approver's own message is
        // shown. Otherwise a fixed text names the required role and right.
        if (!may) {
            body.child(notice(Tone::Info, right.checking() || right.verificationFailed()
                                              ? right.message()
                                              : QStringLiteral("Çeviri üretmek ve incelemeyi tamamlamak için avukat "
                                                               "rolü ve bilgilendirme onay yetkisi gerekir."))
                           .id(QStringLiteral("knowledge-right")));
        }
        if (m_sourceChangedNotice)
            body.child(notice(Tone::Warning, QStringLiteral("Kaynak değişti"),
                              QStringLiteral("Eski çeviri ve onay seçimleri kaldırıldı. Güncel kaynağı yeniden "
                                             "doğrulayın.")));
        if (ws.linked == Load::Loading) {
            body.child(loadingState(QStringLiteral("Kayıtlı çeviri doğrulanıyor…")));
            return card(std::move(body), QStringLiteral("Çeviri taslağı"), {}, QStringLiteral("knowledge-workspace"));
        }
        if (ws.linked == Load::Failed) {
            body.child(errorState(
                QStringLiteral("Kayıtlı çeviri yüklenemedi."), ws.error, [this](const ui::Event &) { loadLinked(); },
                QStringLiteral("Çeviriyi yeniden yükle")));
            return card(std::move(body), QStringLiteral("Çeviri taslağı"), {}, QStringLiteral("knowledge-workspace"));
        }
        // A linked translation was already checked against the source, so the source confirmation
        // box is skipped.
        if (ws.linked == Load::Ready) {
            body.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("knowledge-linked"))
                           .add(QStringLiteral("Kayıtlı çeviri, doğrulanmış Türkçe kaynak sürümüne bağlıdır.")));
        } else {
            body.child(checkboxField(
                QStringLiteral("knowledge-source-confirm"),
                QStringLiteral("Onaylı bilgi sekmesindeki kaynak metnin Türkçe olduğunu doğruladım."),
                ws.sourceConfirmed,
                [this](const ui::Event &e) {
                    // The box is frozen once a translation exists. Ticking it also clears both
                    // source-change warnings.
                    if (m_ws->translation || busy())
                        return;
                    m_ws->sourceConfirmed = e.checked;
                    if (e.checked) {
                        m_pageWarning = false;
                        m_sourceChangedNotice = false;
                    }
                    invalidate();
                },
                {}, !may || busy() || ws.translation.has_value()));
        }
        std::vector<Option> languages;
        for (const TargetLanguage &l : targetLanguages())
            languages.push_back({l.value, l.label});
        FieldProps lang;
        lang.id = QStringLiteral("knowledge-language");
        lang.label = QStringLiteral("Hedef dil");
        lang.value = ws.language;
        // Only while no linked translation is involved, matching the guard in changeLanguage.
        lang.disabled = !may || busy() || ws.linked != Load::Idle;
        body.child(selectField(lang, languages, [this](const ui::Event &e) { changeLanguage(e.value); }));

        if (!ws.translation) {
            // A first generation needs either a verified link or the ticked confirmation.
            const bool confirmed = ws.linked == Load::Ready || ws.sourceConfirmed;
            body.child(button(
                ws.action == Action::Generate ? QStringLiteral("Çeviri hazırlanıyor…")
                                              : QStringLiteral("Çeviri taslağı üret"),
                [this](const ui::Event &) { generate(1); },
                buttonOptions(ButtonKind::Primary, !may || busy() || !confirmed,
                              QStringLiteral("knowledge-generate"))));
        } else if (ws.translation->status == QLatin1String("GENERATING")) {
            body.child(progressBar(QStringLiteral("Çeviri hazırlanıyor; kaynak onayı korunuyor…")));
            body.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("muted"))
                           .add(QStringLiteral(
                               "İşlem uzun süre bu durumda kalırsa büro yöneticinize başvurun. Çeviri tamamlanmadan "
                               "inceleme veya onay yapılamaz.")));
            if (ws.pollFailed) {
                body.child(notice(Tone::Danger, QStringLiteral("Çeviri durumu alınamadı. Durumu yeniden kontrol edin."),
                                  {},
                                  {button(QStringLiteral("Çeviri durumunu yeniden kontrol et"),
                                          [this](const ui::Event &) { checkGenerating(); })}));
            }
        } else if (ws.translation->status == QLatin1String("FAILED")) {
            std::vector<Node> actions;
            // A new attempt is offered only while the failed revision is below the cap. It asks
            // for the failed revision + 1.
            if (nextRevisionAvailable(ws.translation->revision))
                actions.push_back(button(
                    ws.action == Action::Generate ? QStringLiteral("Çeviri hazırlanıyor…")
                                                  : QStringLiteral("Yeni çeviri denemesi"),
                    [this](const ui::Event &) { generate(m_ws->translation->revision + 1); },
                    buttonOptions(ButtonKind::Primary, !may || busy())));
            body.child(notice(Tone::Danger, QStringLiteral("Çeviri üretilemedi"),
                              QStringLiteral("Sağlayıcı, büro AI politikası ve kota koşullarını kontrol edin. Yeni "
                                             "deneme ayrı bir çeviri revizyonu oluşturur."),
                              std::move(actions)));
        }
        // None is included so that an error recorded without a source action still shows here.
        // When the linked load failed, its error is already in the error state.
        if (ws.linked != Load::Failed)
            body.child(errorOf({Action::Generate, Action::None}));
        return card(std::move(body), QStringLiteral("Çeviri taslağı"), {}, QStringLiteral("knowledge-workspace"));
    }

    Node errorOf(std::initializer_list<Action> from)
    {
        const Workspace &ws = *m_ws;
        // Returns an empty fragment when there is no error, or when the error belongs to another
        // panel's action.
        if (ws.error.isEmpty() || std::find(from.begin(), from.end(), ws.errorFrom) == from.end())
            return ui::fragment();
        return notice(Tone::Danger, ws.error).attr(QStringLiteral("role"), QStringLiteral("alert"));
    }

    Node reviewPanel()
    {
        Workspace &ws = *m_ws;
        const ApprovedTranslation &t = *ws.translation;
        const bool may = canApprove();
        const bool approved = t.status == QLatin1String("APPROVED");
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-review"));
        body.child(
            el(QStringLiteral("div"))
                .cls(QStringLiteral("knowledge-review__head"))
                .child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("muted"))
                           .add(QStringLiteral("Revizyon %1 · Çeviriyi Türkçe kaynakla karşılaştırın ve gerekirse "
                                               "düzeltin.")
                                    .arg(t.revision)))
                .child(statusChip(approved ? QStringLiteral("Avukat onaylı çeviri")
                                           : QStringLiteral("Avukat incelemesi bekliyor"),
                                  approved ? Tone::Success : Tone::Warning)));
        Node sides = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-compare"));
        Node source = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-compare__side"));
        source.child(el(QStringLiteral("h4"))
                         .id(QStringLiteral("knowledge-saved-source"))
                         .add(QStringLiteral("Kaydedilen Türkçe kaynak")));
        source.child(languageText(QStringLiteral("div"), t.sourceText, kSourceLanguage)
                         .cls(QStringLiteral("knowledge-text"))
                         .attr(QStringLiteral("aria-labelledby"), QStringLiteral("knowledge-saved-source")));
        sides.child(std::move(source));

        FieldProps props;
        props.id = QStringLiteral("knowledge-text");
        props.label = approved ? QStringLiteral("Onaylanan çeviri")
                               : QStringLiteral("Çeviri metni — inceleyin ve gerekirse düzeltin");
        props.maxLength = kMaxTextLength;
        // Without the approve right the text area is read-only, as is the whole review.
        props.disabled = !may;
        Node area = el(QStringLiteral("textarea"))
                        .cls(QStringLiteral("input input--area"))
                        .id(props.id)
                        .attr(QStringLiteral("rows"), QStringLiteral("10"))
                        .attr(QStringLiteral("maxlength"), QString::number(kMaxTextLength))
                        .attr(QStringLiteral("lang"), htmlLanguage(t.targetLanguage))
                        .attr(QStringLiteral("dir"),
                              isRightToLeft(t.targetLanguage) ? QStringLiteral("rtl") : QStringLiteral("ltr"))
                        .flag(QStringLiteral("readonly"), approved || !may || busy())
                        .add(ws.text);
        describeControl(area, props);
        // Only an unapproved text can be edited. The handler checks approval again in case the
        // status changed since the draw.
        if (!approved)
            area.on(QStringLiteral("input"), [this](const ui::Event &e) {
                if (busy() || !m_ws->translation || m_ws->translation->status == QLatin1String("APPROVED"))
                    return;
                // Every edit cuts the text at the cap and unticks the review, so an approval
                // always covers the final text.
                m_ws->text = e.value.left(kMaxTextLength);
                m_ws->reviewConfirmed = false;
                invalidate();
            });
        sides.child(el(QStringLiteral("div"))
                        .cls(QStringLiteral("knowledge-compare__side"))
                        .child(fieldFrame(props, std::move(area))));
        body.child(std::move(sides));

        // Revision is offered only below the cap. At revision 20 neither the button nor the editor
        // appears.
        const bool revisable = nextRevisionAvailable(t.revision);
        if (!approved && revisable && !ws.revisionOpen)
            body.child(button(
                QStringLiteral("Revize et"),
                [this](const ui::Event &) {
                    if (busy())
                        return;
                    m_ws->revisionOpen = true;
                    invalidate();
                },
                buttonOptions(ButtonKind::Secondary, !may || busy(), QStringLiteral("knowledge-revise"))));
        if (!approved && revisable && ws.revisionOpen)
            body.child(revisionEditor(may));
        body.child(errorOf({Action::Revise, Action::Approve}));

        if (approved) {
            // When approvedAt is empty, the line shows the approver alone.
            QString line = QStringLiteral("Onaylayan: %1").arg(approverOf(t));
            if (!t.approvedAt.isEmpty())
                line += QStringLiteral(" · ") + core::formatIstanbulDateTime(QJsonValue(t.approvedAt));
            body.child(el(QStringLiteral("p")).cls(QStringLiteral("knowledge-approved")).add(line));
        } else {
            body.child(checkboxField(
                QStringLiteral("knowledge-review-confirm"),
                QStringLiteral("Çeviriyi Türkçe kaynakla karşılaştırdım ve yukarıdaki son metni "
                               "onaylıyorum."),
                ws.reviewConfirmed,
                [this](const ui::Event &e) {
                    if (busy())
                        return;
                    m_ws->reviewConfirmed = e.checked;
                    invalidate();
                },
                {}, !may || busy()));
            // Mirrors approve()'s own guard, plus the right and the busy check.
            const bool ready = may && !busy() && ws.reviewConfirmed && !ws.revisionOpen && !ws.text.trimmed().isEmpty();
            body.child(button(
                ws.action == Action::Approve ? QStringLiteral("Onay kaydediliyor…")
                                             : QStringLiteral("Çeviriyi avukat olarak onayla"),
                [this](const ui::Event &) { approve(); },
                buttonOptions(ButtonKind::Primary, !ready, QStringLiteral("knowledge-approve"))));
        }
        return card(std::move(body), QStringLiteral("Avukat incelemesi"), {}, QStringLiteral("knowledge-review"));
    }

    QString approverOf(const ApprovedTranslation &t) const
    {
        if (t.approvedByUserId.isEmpty())
            return QStringLiteral("Sistem");
        // The loaded name is reused only when the same user approved the source. Any other user
        // shows as a numbered placeholder.
        if (m_knowledge && t.approvedByUserId == m_knowledge->approvedByUserId)
            return m_approverName;
        return QStringLiteral("Kullanıcı #%1").arg(t.approvedByUserId);
    }

    Node revisionEditor(bool may)
    {
        Workspace &ws = *m_ws;
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-revision"));
        FieldProps props;
        props.id = QStringLiteral("knowledge-instruction");
        props.label = QStringLiteral("AI revizyon talimatı");
        props.value = ws.instruction;
        props.placeholder = QStringLiteral("Örneğin: Hukuki anlamı koruyarak dili daha anlaşılır hale getir.");
        props.maxLength = kMaxInstructionLength;
        props.disabled = !may || busy();
        box.child(textAreaField(
            props,
            [this](const ui::Event &e) {
                // Cut at the cap. The field itself is disabled while busy or without the right.
                m_ws->instruction = e.value.left(kMaxInstructionLength);
                invalidate();
            },
            3));
        box.child(el(QStringLiteral("p"))
                      .cls(QStringLiteral("muted"))
                      .add(QStringLiteral(
                          "AI ile revizyon 1 özet kredisi kullanır. Kayıtlı çeviri üzerinden yeni bir taslak "
                          "oluşturulur; yeni metin ayrıca avukat onayı gerektirir. Kaydedilmemiş elle düzenlemeler "
                          "revizyona aktarılmaz.")));
        Node actions = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-actions"));
        actions.child(button(
            QStringLiteral("Vazgeç"),
            [this](const ui::Event &) {
                if (busy())
                    return;
                // Cancelling closes the editor and drops the instruction. Manual text edits stay.
                m_ws->revisionOpen = false;
                m_ws->instruction.clear();
                invalidate();
            },
            buttonOptions(ButtonKind::Ghost, busy())));
        actions.child(button(
            ws.action == Action::Revise ? QStringLiteral("Revize ediliyor…") : QStringLiteral("AI ile revize et"),
            [this](const ui::Event &) { revise(); },
            buttonOptions(ButtonKind::Primary, !may || busy() || ws.instruction.trimmed().size() < 2,
                          QStringLiteral("knowledge-revise-run"))));
        box.child(std::move(actions));
        return box;
    }

    Node preparePanel()
    {
        Workspace &ws = *m_ws;
        const bool may = canApprove();
        // Channel boxes freeze once the notification is prepared, as well as while busy or without
        // the right.
        const bool locked = !may || busy() || ws.prepared.has_value();
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("knowledge-prepare"));
        body.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("muted"))
                       .add(QStringLiteral("Hazırlanan bildirim ayrıca alıcı ve kanal bazında son onay bekler.")));
        Node set = el(QStringLiteral("fieldset")).cls(QStringLiteral("knowledge-channels"));
        set.child(el(QStringLiteral("legend")).add(QStringLiteral("Bildirim kanalları")));
        for (const ChannelChoice &c : kChannels) {
            const QString value = c.value;
            set.child(checkboxField(
                QStringLiteral("knowledge-channel-") + value.toLower(), c.label, ws.channels.contains(value),
                [this, value](const ui::Event &e) {
                    if (busy() || m_ws->prepared)
                        return;
                    // Kept in the order the lawyer ticks them.
                    m_ws->channels.removeAll(value);
                    // An untick just removes the value. A re-tick moves it to the end, which
                    // changes the preparation key.
                    if (e.checked)
                        m_ws->channels.append(value);
                    invalidate();
                },
                {}, locked));
        }
        body.child(std::move(set));
        body.child(errorOf({Action::Prepare}));
        // After preparation, the button is replaced by a link to the new event.
        if (ws.prepared) {
            const QString path = QStringLiteral("/app/communications/") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(ws.prepared->id)) +
                                 QStringLiteral("?by=event");
            body.child(notice(Tone::Success,
                              QStringLiteral("Çeviri onayı kaydedildi. Gönderim için alıcıları ve her kanalın son "
                                             "metnini ayrıca inceleyin."),
                              {},
                              {linkButton(QStringLiteral("Bildirim ve alıcıları incele"), u'#' + path,
                                          [this, path](const ui::Event &) { m_ctx.base.navigate(path); })}));
        } else {
            body.child(button(
                ws.action == Action::Prepare ? QStringLiteral("Bildirim hazırlanıyor…")
                                             : QStringLiteral("Son onay için bildirim hazırla"),
                [this](const ui::Event &) { prepare(); },
                buttonOptions(ButtonKind::Primary, locked || ws.channels.isEmpty(),
                              QStringLiteral("knowledge-prepare"))));
        }
        return card(std::move(body), QStringLiteral("Son bildirim incelemesine geçin"), {},
                    QStringLiteral("knowledge-prepare-step"));
    }

    // Declared first because m_tabs and m_approver read it in the constructor's initialiser list.
    KnowledgeContext m_ctx;
    Tabs m_tabs;
    ApproverCheck m_approver;
    // Shared with every coroutine the screen starts. The destructor clears it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QString m_tab = kSourceTab;
    QString m_caseId;
    QString m_clientId;
    QString m_translationId;
    bool m_pageWarning = false;
    bool m_sourceChangedNotice = false;

    Load m_directory = Load::Idle;
    QJsonArray m_cases;
    QString m_directoryError;

    Load m_knowledgeState = Load::Idle;
    std::optional<ApprovedKnowledge> m_knowledge;
    QString m_knowledgeError;
    QString m_approverName;
    // Bumped by scopeChanged and by every knowledge load. Knowledge and approver-name answers
    // carrying another value are dropped.
    quint64 m_knowledgeGeneration = 0;

    std::unique_ptr<Workspace> m_ws;
    // Bumped only by restartWorkspace. Linked-load, poll and action answers carrying another value
    // are dropped.
    quint64 m_wsGeneration = 0;
};

} // namespace

// The screen reads its first scope from the location at once, and starts the directory load in its
// constructor.
std::unique_ptr<ui::Screen> makeKnowledgeScreen(KnowledgeContext ctx, const ui::Location &location)
{
    return std::make_unique<KnowledgeScreen>(std::move(ctx), location);
}

} // namespace norvak::notifications
