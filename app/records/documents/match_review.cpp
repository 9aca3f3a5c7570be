/*
 * Holds a lawyer's decisions on one intake item and renders them as a form. The constructor sorts
 * the item's candidates into the first CASE candidate, CLIENT decisions prefilled as MATCH or
 * CREATE, and PARTY choices that start out included. render and renderClient build nodes whose
 * handlers write straight into those members. resolution turns the members into the body
 * resolveItem takes, or into an error. submit and retry run through the shared Action and report
 * through Callbacks. The destructor clears the shared m_alive flag, and the running coroutines
 * check it before touching this object again.
 */
#include "app/records/documents/match_review.h"

#include "app/core/format/contact.h"
#include "app/records/directories.h"
#include "app/records/documents/document_ui.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"

namespace norvak::records {

using namespace ui::components;
using documents_ui::failureText;
using ui::el;
using ui::Node;

namespace {

// Reads a trimmed field of the candidate's normalizedData; a missing object or key gives an empty
// string.
QString dataText(const QJsonObject &candidate, const char *key)
{
    return candidate.value(QLatin1String("normalizedData")).toObject().value(QLatin1String(key)).toString().trimmed();
}

// Upper-cased, so "case" and "CASE" are treated alike.
QString candidateType(const QJsonObject &c)
{
    return c.value(QLatin1String("candidateType")).toString().toUpper();
}

// Gives "short label · court" when a court is present, else the short label alone.
QString caseOptionLabel(const QJsonObject &k)
{
    const QString court = k.value(QLatin1String("court")).toString().trimmed();
    return court.isEmpty() ? caseShortLabel(k) : caseShortLabel(k) + QStringLiteral(" · ") + court;
}

} // namespace

// Fallback order: name, then first and last name joined, then companyName, then caseNumber, then
// candidateKey. For example, firstName "Ali" with no lastName gives "Ali " trimmed to "Ali".
QString candidateName(const QJsonObject &candidate)
{
    const QString name = dataText(candidate, "name");
    if (!name.isEmpty())
        return name;
    const QString person = (dataText(candidate, "firstName") + u' ' + dataText(candidate, "lastName")).trimmed();
    if (!person.isEmpty())
        return person;
    for (const char *key : {"companyName", "caseNumber"}) {
        const QString value = dataText(candidate, key);
        if (!value.isEmpty())
            return value;
    }
    return candidate.value(QLatin1String("candidateKey")).toString();
}

MatchReview::MatchReview(RecordsContext ctx, QJsonObject item, QJsonArray cases, Action &itemAction,
                         Callbacks callbacks)
    : m_ctx(std::move(ctx)), m_item(std::move(item)), m_cases(std::move(cases)), m_action(itemAction),
      m_callbacks(std::move(callbacks))
{
    // Only the first CASE candidate is kept, and later ones are ignored. Candidates of any other
    // type are skipped.
    for (const QJsonValue &v : m_item.value(QLatin1String("candidates")).toArray()) {
        const QJsonObject c = v.toObject();
        const QString type = candidateType(c);
        if (type == QLatin1String("CASE") && m_caseCandidate.isEmpty()) {
            m_caseCandidate = c;
        } else if (type == QLatin1String("CLIENT")) {
            ClientDecision d;
            d.candidate = c;
            // A matchedClientId preselects MATCH with that client; without one, the decision
            // starts as CREATE.
            d.clientId = idText(c.value(QLatin1String("matchedClientId")));
            d.action = d.clientId.isEmpty() ? QStringLiteral("CREATE") : QStringLiteral("MATCH");
            d.firstName = dataText(c, "firstName");
            d.lastName = dataText(c, "lastName");
            d.companyName = dataText(c, "companyName");
            d.email = dataText(c, "email");
            d.phone = dataText(c, "phone");
            d.whatsapp = dataText(c, "whatsappPhone");
            // When only a full name was detected, the last word becomes the surname and the rest
            // the first name. "Ayşe Nur Kaya" gives "Ayşe Nur" and "Kaya"; the single word "Ayşe"
            // gives firstName "Ayşe" and an empty lastName.
            if (d.firstName.isEmpty() && d.lastName.isEmpty() && d.companyName.isEmpty()) {
                const QStringList words = dataText(c, "name").split(u' ', Qt::SkipEmptyParts);
                if (!words.isEmpty()) {
                    d.lastName = words.size() > 1 ? words.last() : QString();
                    d.firstName = words.size() > 1 ? words.mid(0, words.size() - 1).join(u' ') : words.first();
                }
            }
            m_clients.push_back(std::move(d));
        } else if (type == QLatin1String("PARTY")) {
            // Parties start included, so each one is sent unless the lawyer unticks it.
            m_parties.push_back({c, true});
        }
    }
    // The case id comes from the candidate's matchedCaseId, else from the item's fallbackCaseId.
    // With neither, the case decision starts as CREATE. Court, number and type are prefilled
    // either way, so switching to CREATE shows the detected values.
    QString matched = idText(m_caseCandidate.value(QLatin1String("matchedCaseId")));
    if (matched.isEmpty())
        matched = idText(m_item.value(QLatin1String("fallbackCaseId")));
    m_caseAction = matched.isEmpty() ? QStringLiteral("CREATE") : QStringLiteral("MATCH");
    m_caseId = matched;
    m_court = dataText(m_caseCandidate, "court");
    m_caseNumber = dataText(m_caseCandidate, "caseNumber");
    m_caseType = dataText(m_caseCandidate, "caseType");
}

// The flag is shared with submit and retry coroutines that may still be running. Once it is false,
// they skip resetting m_running.
MatchReview::~MatchReview()
{
    *m_alive = false;
}

QString MatchReview::itemId() const
{
    return idText(m_item.value(QLatin1String("id")));
}

// Works only for a MATCH decision whose client is in the snapshot. Each contact is compared after
// normalising, and only when both the detected and the stored value are non-empty. An email that
// fails normalising counts as empty; a phone that fails falls back to its trimmed text. The result
// is the Turkish field names joined by ", ", e.g. "e-posta, WhatsApp".
QString MatchReview::differingContacts(const ClientDecision &d) const
{
    if (d.clientId.isEmpty() || !m_ctx.snapshot)
        return {};
    const auto client = m_ctx.snapshot->findClient(d.clientId);
    if (!client)
        return {};
    QStringList fields;
    const auto emailOf = [](const QString &text) { return core::normalizeEmail(text).value_or(QString()); };
    const auto phoneOf = [](const QString &text) { return core::normalizePhone(text).value_or(text.trimmed()); };
    const QString detectedEmail = emailOf(dataText(d.candidate, "email"));
    const QString storedEmail = emailOf(client->value(QLatin1String("email")).toString());
    if (!detectedEmail.isEmpty() && !storedEmail.isEmpty() && detectedEmail != storedEmail)
        fields << QStringLiteral("e-posta");
    const QString detectedPhone = phoneOf(dataText(d.candidate, "phone"));
    const QString storedPhone = phoneOf(client->value(QLatin1String("phone")).toString());
    if (!detectedPhone.isEmpty() && !storedPhone.isEmpty() && detectedPhone != storedPhone)
        fields << QStringLiteral("telefon");
    const QString detectedWhatsapp = phoneOf(dataText(d.candidate, "whatsappPhone"));
    const QString storedWhatsapp = phoneOf(client->value(QLatin1String("whatsappPhone")).toString());
    if (!detectedWhatsapp.isEmpty() && !storedWhatsapp.isEmpty() && detectedWhatsapp != storedWhatsapp)
        fields << QStringLiteral("WhatsApp");
    return fields.join(QStringLiteral(", "));
}

// The case decision is validated first, then the clients, and the first problem found is returned
// with no resolution.
MatchReview::Outcome MatchReview::resolution() const
{
    Outcome out;
    QJsonObject kase;
    if (m_caseAction == QLatin1String("MATCH")) {
        const auto id = checkId(m_caseId);
        if (!id) {
            out.error = QStringLiteral("Mevcut bir dava seçin.");
            return out;
        }
        kase = {{QStringLiteral("action"), QStringLiteral("MATCH")}, {QStringLiteral("caseId"), double(*id)}};
    } else {
        if (m_court.trimmed().isEmpty() || m_caseNumber.trimmed().isEmpty() || m_caseType.trimmed().isEmpty()) {
            out.error = QStringLiteral("Yeni dava için mahkeme, dosya numarası ve dava türü zorunludur.");
            return out;
        }
        kase = {{QStringLiteral("action"), QStringLiteral("CREATE")},
                {QStringLiteral("data"), QJsonObject{{QStringLiteral("court"), m_court.trimmed()},
                                                     {QStringLiteral("caseNumber"), m_caseNumber.trimmed()},
                                                     {QStringLiteral("caseType"), m_caseType.trimmed()}}}};
    }
    QJsonArray clients;
    // Becomes true once any client is MATCH or CREATE. If every client is REJECT, or there are
    // none, submitting is refused.
    bool kept = false;
    for (const ClientDecision &d : m_clients) {
        // REJECT entries are still sent, carrying only candidateKey and action.
        QJsonObject entry{{QStringLiteral("candidateKey"), d.candidate.value(QLatin1String("candidateKey"))},
                          {QStringLiteral("action"), d.action}};
        if (d.action == QLatin1String("MATCH")) {
            const auto id = checkId(d.clientId);
            if (!id) {
                out.error = QStringLiteral("Müvekkil kimliği geçersiz.");
                return out;
            }
            entry.insert(QStringLiteral("clientId"), double(*id));
            entry.insert(QStringLiteral("acceptDetectedContacts"), d.acceptDetectedContacts);
            kept = true;
        } else if (d.action == QLatin1String("CREATE")) {
            // Like differingContacts: a phone that fails normalising is sent as typed, trimmed. An
            // email that fails normalising is sent as an empty string.
            const auto phone = [](const QString &typed) {
                return core::normalizePhone(typed).value_or(typed.trimmed());
            };
            entry.insert(QStringLiteral("data"),
                         QJsonObject{{QStringLiteral("firstName"), d.firstName.trimmed()},
                                     {QStringLiteral("lastName"), d.lastName.trimmed()},
                                     {QStringLiteral("companyName"), d.companyName.trimmed()},
                                     {QStringLiteral("email"), core::normalizeEmail(d.email).value_or(QString())},
                                     {QStringLiteral("phone"), phone(d.phone)},
                                     {QStringLiteral("whatsappPhone"), phone(d.whatsapp)}});
            kept = true;
        }
        clients.append(entry);
    }
    if (!kept) {
        out.error = QStringLiteral("Belgeyi bağlamak için en az bir büro müvekkilini eşleyin veya oluşturun.");
        return out;
    }
    QJsonArray parties;
    // Only the candidateKeys of ticked parties are sent; an empty array means no party is
    // included.
    for (const PartyChoice &p : m_parties) {
        if (p.include)
            parties.append(p.candidate.value(QLatin1String("candidateKey")));
    }
    out.resolution = {{QStringLiteral("case"), kase},
                      {QStringLiteral("clients"), clients},
                      {QStringLiteral("includePartyCandidateKeys"), parties}};
    return out;
}

void MatchReview::submit()
{
    const Outcome outcome = resolution();
    // A validation error is shown in place and no request is made.
    if (!outcome.error.isEmpty()) {
        m_error = outcome.error;
        m_ctx.view->invalidate();
        return;
    }
    m_error.clear();
    const QString id = itemId();
    const QString name = m_item.value(QLatin1String("originalName")).toString();
    // The id, name and resolution are copied into the lambda when submit runs, so later edits to
    // the form do not change the request already sent.
    m_action.run([this, id, name, resolution = outcome.resolution, alive = m_alive]() -> QCoro::Task<> {
        m_running = Running::Resolve;
        DocumentIntakeService *intake = m_ctx.intake;
        // Callbacks and the service pointer are taken into locals before the await. After
        // resuming, only these locals and the alive check are used; this is touched only once that
        // check passes.
        const Callbacks callbacks = m_callbacks;
        QString message;
        bool failed = false;
        try {
            const QJsonObject result = co_await intake->resolveItem(id, resolution);
            // The number of clients the service linked; a missing clientIds array gives 0.
            const int count = int(result.value(QLatin1String("clientIds")).toArray().size());
            message = QStringLiteral("%1: belge %2 müvekkille ilişkilendirildi ve belge merkezine aktarıldı.")
                          .arg(name)
                          .arg(count);
        } catch (const std::exception &e) {
            failed = true;
            message = failureText(e, QStringLiteral("Belge eşleştirmesi tamamlanamadı."));
        }
        if (*alive)
            m_running = Running::None;
        // The panel outlives this review: the report and the refresh go to it.
        callbacks.report(message, failed);
        // The refresh runs only on success, so a failed item stays as it is for another try.
        if (!failed)
            callbacks.changed();
    });
}

// Retry runs no local checks and sends nothing from the form.
void MatchReview::retry()
{
    const QString id = itemId();
    const QString name = m_item.value(QLatin1String("originalName")).toString();
    m_action.run([this, id, name, alive = m_alive]() -> QCoro::Task<> {
        m_running = Running::Retry;
        DocumentIntakeService *intake = m_ctx.intake;
        const Callbacks callbacks = m_callbacks;
        QString message;
        bool failed = false;
        try {
            co_await intake->retryItem(id);
            message = QStringLiteral("%1: belge analizi yeniden kuyruğa alındı.").arg(name);
        } catch (const std::exception &e) {
            failed = true;
            message = failureText(e, QStringLiteral("Belge analizi yeniden başlatılamadı."));
        }
        if (*alive)
            m_running = Running::None;
        callbacks.report(message, failed);
        if (!failed)
            callbacks.changed();
    });
}

// Handlers reach the decision through index into m_clients, so the list must not be resized
// between render and event.
Node MatchReview::renderClient(int index, const ClientDecision &d, bool busy)
{
    const QString base = QStringLiteral("match-client-%1").arg(index);
    Node card = el(QStringLiteral("div"))
                    .cls(QStringLiteral("candidate-card"))
                    .attr(QStringLiteral("role"), QStringLiteral("group"))
                    .attr(QStringLiteral("aria-labelledby"), base + QStringLiteral("-name"));
    Node head =
        el(QStringLiteral("div"))
            .cls(QStringLiteral("candidate-card__head"))
            .child(el(QStringLiteral("strong")).id(base + QStringLiteral("-name")).add(candidateName(d.candidate)));
    // Shown only when confidencePercent yields a value for the candidate's confidence.
    if (const auto percent = confidencePercent(d.candidate.value(QLatin1String("confidence"))))
        head.child(badge(QStringLiteral("%%1 güven").arg(*percent), Tone::Neutral));
    card.child(std::move(head));
    FieldProps decision;
    decision.id = base + QStringLiteral("-action");
    decision.label = QStringLiteral("Karar");
    decision.value = d.action;
    decision.disabled = busy;
    card.child(selectField(decision,
                           {{QStringLiteral("MATCH"), QStringLiteral("Mevcut müvekkille eşleştir")},
                            {QStringLiteral("CREATE"), QStringLiteral("Yeni müvekkil oluştur")},
                            {QStringLiteral("REJECT"), QStringLiteral("Müvekkil değil")}},
                           [this, index](const ui::Event &e) {
                               // Changing the decision re-renders the card for the new action.
                               // Values typed under another action stay in the decision.
                               m_clients[size_t(index)].action = e.value;
                               m_ctx.view->invalidate();
                           }));
    if (d.action == QLatin1String("MATCH")) {
        // The empty first option shows a placeholder until a client is chosen. The client list
        // comes from the snapshot; without one, only the placeholder appears.
        std::vector<Option> options{{QString(), QStringLiteral("Müvekkil seçin")}};
        if (m_ctx.snapshot) {
            for (const QJsonValue &v : m_ctx.snapshot->clients()) {
                const QJsonObject c = v.toObject();
                options.push_back({idText(c.value(QLatin1String("id"))), clientName(c)});
            }
        }
        FieldProps chooser;
        chooser.id = base + QStringLiteral("-client");
        chooser.label = QStringLiteral("Müvekkil");
        chooser.value = d.clientId;
        chooser.disabled = busy;
        card.child(selectField(chooser, options, [this, index](const ui::Event &e) {
            m_clients[size_t(index)].clientId = e.value;
            m_ctx.view->invalidate();
        }));
        const QString differing = differingContacts(d);
        if (!differing.isEmpty())
            card.child(
                notice(Tone::Warning,
                       QStringLiteral("Algılanan %1 mevcut kayıttan farklı. Dolu alanlar değiştirilmez; çakışmayı "
                                      "müvekkil düzenleme ekranında inceleyin.")
                           .arg(differing)));
        // The checkbox appears only when the candidate carries a detected email, phone or WhatsApp
        // number; its value is sent as acceptDetectedContacts.
        const bool detected = !dataText(d.candidate, "email").isEmpty() || !dataText(d.candidate, "phone").isEmpty() ||
                              !dataText(d.candidate, "whatsappPhone").isEmpty();
        if (detected)
            card.child(checkboxField(
                base + QStringLiteral("-accept"),
                QStringLiteral("Yalnız boş iletişim alanlarını AI’da algılanan değerlerle doldur"),
                d.acceptDetectedContacts,
                [this, index](const ui::Event &e) {
                    m_clients[size_t(index)].acceptDetectedContacts = e.checked;
                    m_ctx.view->invalidate();
                },
                {}, busy));
    } else if (d.action == QLatin1String("CREATE")) {
        Node grid = el(QStringLiteral("div")).cls(QStringLiteral("form-grid"));
        // A pointer-to-member lets one helper bind each of the six text fields to its own
        // ClientDecision member. Typing writes the member but does not invalidate the view.
        auto field = [&](const QString &suffix, const QString &label, QString ClientDecision::*member,
                         const QString &type = QStringLiteral("text")) {
            FieldProps p;
            p.id = base + u'-' + suffix;
            p.label = label;
            p.value = d.*member;
            p.type = type;
            p.disabled = busy;
            grid.child(textField(
                p, [this, index, member](const ui::Event &e) { m_clients[size_t(index)].*member = e.value; }));
        };
        field(QStringLiteral("first"), QStringLiteral("Ad"), &ClientDecision::firstName);
        field(QStringLiteral("last"), QStringLiteral("Soyad"), &ClientDecision::lastName);
        field(QStringLiteral("company"), QStringLiteral("Şirket/unvan"), &ClientDecision::companyName);
        field(QStringLiteral("email"), QStringLiteral("E-posta"), &ClientDecision::email, QStringLiteral("email"));
        field(QStringLiteral("phone"), QStringLiteral("Telefon"), &ClientDecision::phone, QStringLiteral("tel"));
        field(QStringLiteral("whatsapp"), QStringLiteral("WhatsApp"), &ClientDecision::whatsapp, QStringLiteral("tel"));
        card.child(std::move(grid));
    } else {
        card.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("field__hint"))
                       .add(QStringLiteral("Bu aday belge müvekkili olarak bağlanmayacak.")));
    }
    return card;
}

Node MatchReview::render()
{
    const bool busy = m_action.busy();
    const QString name = m_item.value(QLatin1String("originalName")).toString();
    Node box = el(QStringLiteral("section"))
                   .cls(QStringLiteral("card stack"))
                   .attr(QStringLiteral("aria-labelledby"), QStringLiteral("match-review-title"));
    box.child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("AI EŞLEME İNCELEMESİ")));
    box.child(el(QStringLiteral("h3")).id(QStringLiteral("match-review-title")).add(name));
    // A missing reviewReason replaces the label with a generic prompt. The analysing model's id,
    // when present, is appended after " · ".
    QString subtitle = reviewReasonLabel(m_item.value(QLatin1String("reviewReason")).toString());
    if (m_item.value(QLatin1String("reviewReason")).toString().isEmpty())
        subtitle = QStringLiteral("Eşleşmeleri doğrulayın");
    const QString model = m_item.value(QLatin1String("analysis")).toObject().value(QLatin1String("modelId")).toString();
    if (!model.isEmpty())
        subtitle += QStringLiteral(" · ") + model;
    Node sub = el(QStringLiteral("p")).cls(QStringLiteral("page-sub")).add(subtitle);
    // The confidence badge comes from the first CASE candidate; with no CASE candidate, none is
    // shown.
    if (const auto percent = confidencePercent(m_caseCandidate.value(QLatin1String("confidence"))))
        sub.child(badge(QStringLiteral("%%1 dava güveni").arg(*percent), Tone::Info));
    box.child(std::move(sub));

    const QString summary =
        m_item.value(QLatin1String("analysis")).toObject().value(QLatin1String("summaryText")).toString();
    if (!summary.trimmed().isEmpty())
        box.child(el(QStringLiteral("div"))
                      .child(el(QStringLiteral("h4")).add(QStringLiteral("Belge özeti")))
                      .child(el(QStringLiteral("p")).add(summary)));

    // The case.
    Node kase = el(QStringLiteral("fieldset"))
                    .cls(QStringLiteral("fieldset"))
                    .child(el(QStringLiteral("legend")).add(QStringLiteral("Dava kararı")));
    FieldProps caseAction;
    caseAction.id = QStringLiteral("match-case-action");
    caseAction.label = QStringLiteral("Karar");
    caseAction.value = m_caseAction;
    caseAction.disabled = busy;
    kase.child(selectField(caseAction,
                           {{QStringLiteral("MATCH"), QStringLiteral("Mevcut davayla eşleştir")},
                            {QStringLiteral("CREATE"), QStringLiteral("Yeni dava oluştur")}},
                           [this](const ui::Event &e) {
                               m_caseAction = e.value;
                               m_ctx.view->invalidate();
                           }));
    if (m_caseAction == QLatin1String("MATCH")) {
        std::vector<Option> options{{QString(), QStringLiteral("Dava seçin")}};
        // The case choices come from the cases passed in at construction.
        for (const QJsonValue &v : m_cases) {
            const QJsonObject k = v.toObject();
            options.push_back({idText(k.value(QLatin1String("id"))), caseOptionLabel(k)});
        }
        FieldProps chooser;
        chooser.id = QStringLiteral("match-case");
        chooser.label = QStringLiteral("Dava");
        chooser.value = m_caseId;
        chooser.required = true;
        chooser.disabled = busy;
        kase.child(selectField(chooser, options, [this](const ui::Event &e) {
            m_caseId = e.value;
            m_ctx.view->invalidate();
        }));
    } else {
        Node grid = el(QStringLiteral("div")).cls(QStringLiteral("form-grid"));
        // target points into this review's own members, so the handler stays valid while the
        // review lives.
        auto field = [&](const QString &id, const QString &label, QString *target) {
            FieldProps p;
            p.id = id;
            p.label = label;
            p.value = *target;
            p.required = true;
            p.disabled = busy;
            grid.child(textField(p, [target](const ui::Event &e) { *target = e.value; }));
        };
        field(QStringLiteral("match-court"), QStringLiteral("Mahkeme"), &m_court);
        field(QStringLiteral("match-case-number"), QStringLiteral("Dosya numarası"), &m_caseNumber);
        field(QStringLiteral("match-case-type"), QStringLiteral("Dava türü"), &m_caseType);
        kase.child(std::move(grid));
    }
    box.child(std::move(kase));

    // The office clients.
    Node clients = el(QStringLiteral("fieldset"))
                       .cls(QStringLiteral("fieldset stack"))
                       .child(el(QStringLiteral("legend")).add(QStringLiteral("Büro müvekkilleri")));
    // With no client candidates, a warning is shown and the submit button is disabled, since
    // resolution would refuse anyway.
    if (m_clients.empty())
        clients.child(
            notice(Tone::Warning, QStringLiteral("AI büro müvekkili adayı üretemedi. Analizi yeniden deneyin.")));
    // The index passed here is the one the client's handlers use to find their decision.
    for (size_t i = 0; i < m_clients.size(); ++i)
        clients.child(renderClient(int(i), m_clients[i], busy));
    box.child(std::move(clients));

    if (!m_parties.empty()) {
        Node parties = el(QStringLiteral("fieldset"))
                           .cls(QStringLiteral("fieldset"))
                           .child(el(QStringLiteral("legend")).add(QStringLiteral("Diğer taraflar")));
        for (size_t i = 0; i < m_parties.size(); ++i) {
            const QJsonObject &c = m_parties[i].candidate;
            QString role = c.value(QLatin1String("role")).toString().trimmed();
            if (role.isEmpty())
                role = QStringLiteral("Taraf");
            // The checkbox id uses the party's position, and the label falls back to "Taraf" when
            // no role was detected.
            parties.child(checkboxField(
                QStringLiteral("match-party-%1").arg(i), candidateName(c) + QStringLiteral(" · ") + role,
                m_parties[i].include,
                [this, i](const ui::Event &e) {
                    m_parties[i].include = e.checked;
                    m_ctx.view->invalidate();
                },
                {}, busy));
        }
        box.child(std::move(parties));
    }

    // The error from the last failed submit stays visible until a later submit passes validation.
    if (!m_error.isEmpty())
        box.child(notice(Tone::Danger, m_error));
    Node actions = el(QStringLiteral("div")).cls(QStringLiteral("form-actions"));
    // The submit and retry labels change to show which of the two actions is running.
    ButtonOptions primary =
        buttonOptions(ButtonKind::Primary, busy || m_clients.empty(), QStringLiteral("match-submit"));
    actions.child(button(
        m_running == Running::Resolve ? QStringLiteral("Eşleme tamamlanıyor…")
                                      : QStringLiteral("Eşlemeyi onayla ve belgeyi oluştur"),
        [this](const ui::Event &) { submit(); }, primary));
    actions.child(button(
        m_running == Running::Retry ? QStringLiteral("Yeniden kuyruğa alınıyor…")
                                    : QStringLiteral("AI analizini yeniden dene"),
        [this](const ui::Event &) { retry(); },
        buttonOptions(ButtonKind::Secondary, busy, QStringLiteral("match-retry"))));
    // Delete is offered only when the panel supplies askDelete, and the whole item is handed to
    // it.
    if (m_callbacks.askDelete)
        actions.child(button(
            QStringLiteral("Sil"), [this](const ui::Event &) { m_callbacks.askDelete(m_item); },
            buttonOptions(ButtonKind::Danger, busy, QStringLiteral("match-delete"))));
    box.child(std::move(actions));
    return box;
}

} // namespace norvak::records
