/*
 * Rules behind the composer form that touch no service and only read JSON or form state. They
 * derive a subject from message text, decide which office channels are usable, turn preview JSON
 * into ContentPreview and length checks, and build per-channel status and length lines. They also
 * pick the result text after a save. ComposerForm::changed keeps the form's derived state in step
 * with edits: content edits drop the preview, and delivery edits drop only the send state.
 */
#include "app/notifications/composer/composer_rules.h"

#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace norvak::notifications {

namespace {

// A numeric value becomes integer text, so a sourceId of 12 reads "12". Missing values and other
// types give empty text.
QString textOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

// Whether the line opens with the word (not merely with its letters: "Sayıntı" is no salutation).
bool opensWithWord(const QString &line, const QString &word)
{
    // The line is compared in its Turkish lower-case form, so "SAYIN" and "Sayın" both match
    // "sayın".
    const QString lower = core::turkishLower(line);
    if (!lower.startsWith(word))
        return false;
    return lower.size() == word.size() || !lower.at(word.size()).isLetterOrNumber();
}

// At most `limit` UTF-16 units, stepping back when the cut would leave half of a surrogate pair.
QString cutAt(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    int end = limit;
    // Example: with limit 5 and a surrogate pair at units 4 and 5, the cut goes to 4 units rather
    // than split the pair.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

} // namespace

// Splits on any line ending, strips leading # and spaces from each line, and drops blank lines.
// The first line that does not open with "sayın" or "merhaba" is chosen; if every line does, the
// first line is used. Example: "# Sayın Müvekkil\nDuruşma ertelendi. Yeni tarih" gives "Duruşma
// ertelendi.".
QString deriveTitle(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines;
    for (const QString &raw : text.split(lineBreak)) {
        qsizetype start = 0;
        while (start < raw.size() && (raw.at(start) == u'#' || raw.at(start).isSpace()))
            ++start;
        const QString line = raw.mid(start).trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    if (lines.isEmpty())
        return {};
    QString chosen = lines.first();
    for (const QString &line : lines) {
        if (!opensWithWord(line, QStringLiteral("sayın")) && !opensWithWord(line, QStringLiteral("merhaba"))) {
            chosen = line;
            break;
        }
    }
    // The title ends after the first ., ! or ? that is followed by white space. A mark at the very
    // end, or one inside "3.5", is kept whole.
    for (qsizetype i = 0; i + 1 < chosen.size(); ++i) {
        const QChar c = chosen.at(i);
        if ((c == u'.' || c == u'!' || c == u'?') && chosen.at(i + 1).isSpace()) {
            chosen = chosen.left(i + 1);
            break;
        }
    }
    return cutAt(chosen, kSubjectLimit).trimmed();
}

// Email and SMS count as usable when they are configured or their mode is CUSTOM. WhatsApp needs a
// transport other than NONE, taken from the settings or else from the QR session.
OfficeChannelAvailability resolveOfficeChannelAvailability(const OfficeChannelInputs &in)
{
    auto usable = [](bool configured, const QString &mode) {
        return configured || mode.trimmed().toUpper() == QLatin1String("CUSTOM");
    };
    OfficeChannelAvailability out;
    out.email = usable(in.email.configured, in.email.mode);
    out.sms = usable(in.sms.configured, in.sms.mode);
    QString transport = in.whatsapp.transport.trimmed().toUpper();
    if (transport.isEmpty() && in.qrSession)
        transport = in.qrSession->transport.trimmed().toUpper();
    const bool set = !transport.isEmpty() && transport != QLatin1String("NONE");
    bool qrOffered = in.qrSession && in.qrSession->qrAllowed;
    for (const QString &option : in.whatsapp.transportOptions)
        if (option.trimmed().toUpper() == QLatin1String("QR"))
            qrOffered = true;
    // QR counts only when the transport is not META_API and QR is offered, by the session or by
    // the transport options. Example: transport "QR", not configured, with the session allowing
    // QR, makes both whatsappQr and whatsapp true.
    out.whatsappQr = set && transport != QLatin1String("META_API") && qrOffered;
    out.whatsapp = set && (in.whatsapp.configured || out.whatsappQr || in.whatsappSelfSignup);
    out.any = out.email || out.sms || out.whatsapp;
    return out;
}

std::vector<LengthCheck> lengthChecksFrom(const QJsonValue &value)
{
    std::vector<LengthCheck> out;
    for (const QJsonValue &v : value.toArray()) {
        const QJsonObject o = v.toObject();
        LengthCheck c;
        c.channel = o.value(QLatin1String("channel")).toString();
        c.length = o.value(QLatin1String("length")).toInt();
        c.maxLength = o.value(QLatin1String("maxLength")).toInt();
        if (o.value(QLatin1String("segments")).isDouble())
            c.segments = o.value(QLatin1String("segments")).toInt();
        c.encoding = o.value(QLatin1String("encoding")).toString();
        // A check without withinLimit counts as within it and never blocks. segments stays empty
        // unless a number is given.
        c.withinLimit = o.value(QLatin1String("withinLimit")).toBool(true);
        c.message = o.value(QLatin1String("message")).toString();
        if (!c.channel.isEmpty())
            out.push_back(c);
    }
    return out;
}

ContentPreview ContentPreview::from(const QJsonObject &data)
{
    ContentPreview p;
    p.bodyText = data.value(QLatin1String("bodyText")).toString();
    p.sourceType = textOf(data, "sourceType");
    p.sourceId = textOf(data, "sourceId");
    p.sourceLabel = textOf(data, "sourceLabel");
    p.extractionMethod = textOf(data, "extractionMethod");
    p.summarized = data.value(QLatin1String("summarized")).toBool();
    p.reusedSummary = data.value(QLatin1String("reusedSummary")).toBool();
    p.lengthChecks = lengthChecksFrom(data.value(QLatin1String("lengthChecks")));
    for (const QJsonValue &v : data.value(QLatin1String("channelEligibility")).toArray()) {
        const QJsonObject o = v.toObject();
        // A channel without selectable counts as selectable. Entries without a channel are
        // dropped.
        PreviewEligibility e{o.value(QLatin1String("channel")).toString(),
                             o.value(QLatin1String("selectable")).toBool(true),
                             o.value(QLatin1String("message")).toString()};
        if (!e.channel.isEmpty())
            p.channelEligibility.push_back(e);
    }
    return p;
}

std::vector<LengthLine> lengthLines(const std::vector<LengthCheck> &checks, const QStringList &chosen, bool edited,
                                    int editedLength)
{
    // After a manual edit the server's counts no longer match the text, so one neutral line with
    // the new length replaces them all.
    if (edited)
        return {{QStringLiteral("Metin değişti (%1 karakter). SMS parça sayısı önizleme yenilenince güncellenir.")
                     .arg(core::formatNumber(editedLength)),
                 false}};
    std::vector<LengthLine> out;
    // Lines follow kChannels order and cover only chosen channels. EMAIL shows a line only when it
    // is over its limit.
    for (const QString &channel : core::kChannels) {
        if (!chosen.contains(channel))
            continue;
        for (const LengthCheck &c : checks) {
            if (c.channel != channel)
                continue;
            if (channel == QLatin1String("EMAIL") && c.withinLimit)
                continue;
            QString line;
            // Example: 170 characters in GSM7 with segments 2 reads "SMS: 170 karakter · 2 parça
            // (160 karakterlik parçalar)". SMS without a segment count falls back to the length /
            // maximum form.
            if (channel == QLatin1String("SMS") && c.segments) {
                line = QStringLiteral("SMS: %1 karakter · %2 parça")
                           .arg(core::formatNumber(c.length), core::formatNumber(*c.segments));
                if (c.encoding == QLatin1String("UCS2"))
                    line += QStringLiteral(" (Türkçe karakterler nedeniyle 70 karakterlik parçalar)");
                else if (c.encoding == QLatin1String("GSM7"))
                    line += QStringLiteral(" (160 karakterlik parçalar)");
            } else {
                line = QStringLiteral("%1: %2 / %3 karakter")
                           .arg(core::channelLabel(channel), core::formatNumber(c.length),
                                core::formatNumber(c.maxLength));
            }
            if (!c.withinLimit && !c.message.trimmed().isEmpty())
                line += QStringLiteral(" · ") + c.message.trimmed();
            // The flag marks the line as over the limit.
            out.push_back({line, !c.withinLimit});
        }
    }
    return out;
}

// Only chosen channels can block. A channel over its limit that is not chosen does not.
bool lengthBlocks(const std::vector<LengthCheck> &checks, const QStringList &chosen)
{
    for (const LengthCheck &c : checks)
        if (!c.withinLimit && chosen.contains(c.channel))
            return true;
    return false;
}

bool hasContact(const QJsonObject &client, const QString &channel)
{
    return !recipientFor(client, channel).isEmpty();
}

QString recipientFor(const QJsonObject &client, const QString &channel)
{
    const QString email = client.value(QLatin1String("email")).toString().trimmed();
    const QString phone = client.value(QLatin1String("phone")).toString().trimmed();
    const QString whatsapp = client.value(QLatin1String("whatsappPhone")).toString().trimmed();
    if (channel == QLatin1String("EMAIL"))
        return email;
    if (channel == QLatin1String("SMS"))
        return phone;
    // WhatsApp falls back to the phone number when no separate WhatsApp number is stored. Any
    // other channel, such as PORTAL, gets empty text, so hasContact is false for it.
    if (channel == QLatin1String("WHATSAPP"))
        return whatsapp.isEmpty() ? phone : whatsapp;
    return {};
}

QStringList orderedChannels(const QStringList &channels)
{
    QStringList out;
    for (const QString &c : core::kChannels)
        if (channels.contains(c))
            out << c;
    return out;
}

// The checks run in priority order: no client, then a block (its own message, or kChannelOptedOut
// when that is blank), then a contact, then whether the channel was chosen without one.
QString singleChannelStatus(bool hasClient, const QString &blockMessage, bool blocked, bool chosen, bool contact)
{
    if (!hasClient)
        return QStringLiteral("Kayıtlı iletişim bilgisi yok");
    if (blocked)
        return blockMessage.trimmed().isEmpty() ? kChannelOptedOut : blockMessage;
    if (contact)
        return QStringLiteral("Gönderime hazır");
    if (chosen)
        return QStringLiteral("İletişim bilgisi tamamlanana kadar bekler");
    return QStringLiteral("Kapalı");
}

void ComposerForm::clearSendState()
{
    saved.reset();
    manualKey.reset();
    draftKey.reset();
}

// Clearing the preview also clears the send state, so no saved or key state outlives the preview
// it belonged to.
void ComposerForm::clearPreview()
{
    preview.reset();
    editableText.clear();
    previewKey.reset();
    clearSendState();
}

// Choosing a client resets every per-client choice, turns summarising back on and marks the
// channels untouched. changed(Client) then drops the preview.
void ComposerForm::chooseClient(const QString &id)
{
    clientId = id;
    languageOverride.clear();
    summarise = true;
    channels.clear();
    caseId.clear();
    documentId.clear();
    filePath.clear();
    channelsTouched = false;
    changed(ComposerChange::Client);
}

// Edits to client, language, content mode, case, document, file, text, summarise or style drop the
// preview and all send state. Edits to subject, edited text, channels, schedule or a new preview
// keep the preview but drop the saved result and keys.
void ComposerForm::changed(ComposerChange change)
{
    switch (change) {
    case ComposerChange::Client:
    case ComposerChange::Language:
    case ComposerChange::ContentMode:
    case ComposerChange::Case:
    case ComposerChange::Document:
    case ComposerChange::File:
    case ComposerChange::Text:
    case ComposerChange::Summarise:
    case ComposerChange::Style:
        clearPreview();
        break;
    case ComposerChange::Subject:
    case ComposerChange::EditableText:
    case ComposerChange::Channels:
    case ComposerChange::Schedule:
    case ComposerChange::NewPreview:
        clearSendState();
        break;
    }
}

// Summarising is forced in document mode and for any language other than tr-TR. Only a Turkish
// free-text message follows the form's choice.
bool effectiveSummarise(const ComposerForm &form, const QString &language)
{
    return form.documentMode || language != QLatin1String("tr-TR") || form.summarise;
}

QString composerTopic(const ComposerForm &form)
{
    return form.documentMode ? QStringLiteral("DOCUMENT_READY") : QStringLiteral("CASE_INFO_CHANGED");
}

QString subjectToSend(const ComposerForm &form)
{
    const QString trimmed = form.subject.trimmed();
    // A blank subject falls back to a title derived from the edited text.
    return trimmed.isEmpty() ? deriveTitle(form.editableText) : trimmed;
}

// The status, trimmed and upper-cased, picks the text in order: DRAFT (with one text for approvers
// and one for others), PENDING_APPROVAL, SCHEDULED, then failed, cancelled or suppressed. After
// those come queue acceptance, then an error code with a known message, and last a neutral
// follow-up.
ResultText savedResult(const NotificationEvent &event, bool approver)
{
    using ui::components::Tone;
    const QString number = QStringLiteral("Kayıt numarası: %1. ").arg(event.id);
    const QString status = event.status.trimmed().toUpper();
    const QString followUp = QStringLiteral("Gönderim sonucunu bilgilendirmeler listesinden takip edebilirsiniz.");
    if (status == QLatin1String("DRAFT")) {
        if (approver)
            return {QStringLiteral("İçerik onayınıza hazır"),
                    number + QStringLiteral("Göndermek için aşağıdaki kayıtlı içeriği inceleyip onaylayın."),
                    Tone::Info};
        return {QStringLiteral("Taslak kaydedildi"),
                number + QStringLiteral("Yönetici onayına sunmak için önizlemeyi kontrol edin."), Tone::Info};
    }
    if (status == QLatin1String("PENDING_APPROVAL"))
        return {QStringLiteral("Bilgilendirme yönetici onayı bekliyor"),
                number + QStringLiteral("Yönetici onayı verilmeden gönderim başlamaz."), Tone::Info, true};
    if (status == QLatin1String("SCHEDULED")) {
        const QString when = event.scheduledAt ? core::formatIstanbulDateTime(QJsonValue(*event.scheduledAt))
                                               : QStringLiteral("belirtilmedi");
        return {QStringLiteral("Bilgilendirme zamanlandı"),
                number + QStringLiteral("Planlanan gönderim: %1.").arg(when), Tone::Success};
    }
    // An answer that says the message will not leave is no success, however it was reached.
    const bool failed = isFailedStatus(status);
    if (failed || status == QLatin1String("CANCELLED") || status == QLatin1String("SUPPRESSED")) {
        const QString title = failed ? QStringLiteral("Bilgilendirme gönderilemedi")
                              : status == QLatin1String("CANCELLED")
                                  ? QStringLiteral("Bilgilendirme iptal edildi; gönderilmeyecek")
                                  : QStringLiteral("Bilgilendirme gönderilmedi");
        // The server's error text is passed on only when isPresentableServerText accepts it.
        // deliveryErrorMessage builds the reason from the code and that text, and an empty result
        // falls back to the status label.
        const QString serverText = event.errorMessage && isPresentableServerText(*event.errorMessage)
                                       ? event.errorMessage->trimmed()
                                       : QString();
        QString reason = deliveryErrorMessage(event.errorCode.value_or(QString()), serverText);
        if (reason.isEmpty())
            reason = QStringLiteral("Durum: %1.").arg(notificationStatusLabel(status));
        return {title, number + reason, Tone::Danger};
    }
    if (event.queueAccepted)
        return {QStringLiteral("Bilgilendirme gönderim sırasına alındı"), number + followUp, Tone::Success};
    // Approved but not taken by the queue: a code (a spent quota) says why.
    if (event.errorCode && !deliveryErrorMessage(*event.errorCode).isEmpty())
        return {QStringLiteral("Onay kaydedildi; gönderim başlamadı"), number + deliveryErrorMessage(*event.errorCode),
                Tone::Warning};
    return {QStringLiteral("Onay kaydedildi; gönderim durumu takip ediliyor"), number + followUp, Tone::Info};
}

} // namespace norvak::notifications
