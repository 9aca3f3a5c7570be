#pragma once
// The rules of the notification composer that hold without a screen: the title taken from a text,
// which channels the office can use at all, the content preview as the service answers it, the
// status and length lines, the reset rules that keep the form, its keys and the saved event
// consistent with what an approver will see, and the result shown after a save.
#include "app/core/api/idempotency_key.h"
#include "app/notifications/events/communications.h"
#include "app/notifications/events/event_model.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace norvak::notifications {

inline constexpr int kSubjectLimit = 180;

// The first meaningful line of a text (a salutation line "Sayın…"/"Merhaba…" is passed over), its
// first sentence, at most 180 characters, trimmed. A cut never splits a surrogate pair.
QString deriveTitle(const QString &text);

// ---- office channel availability ------------------------------------------------------------------

struct OfficeChannelSetting {
    bool configured = false;
    QString mode; // CUSTOM, …
};
struct OfficeWhatsAppSetting {
    bool configured = false;
    QString mode;
    QString transport; // NONE, META_API, QR, …; empty when unset
    QStringList transportOptions;
};
struct WhatsAppQrSession {
    QString transport;
    bool qrAllowed = false;
};
struct OfficeChannelInputs {
    OfficeChannelSetting email, sms;
    OfficeWhatsAppSetting whatsapp;
    bool whatsappSelfSignup = false;
    std::optional<WhatsAppQrSession> qrSession;
};
struct OfficeChannelAvailability {
    bool email = false, sms = false, whatsapp = false, whatsappQr = false, any = false;
};
OfficeChannelAvailability resolveOfficeChannelAvailability(const OfficeChannelInputs &inputs);

// ---- content preview -----------------------------------------------------------------------------

struct LengthCheck {
    QString channel;
    int length = 0;
    int maxLength = 0;
    std::optional<int> segments;
    QString encoding; // GSM7 or UCS2
    bool withinLimit = true;
    QString message;
};
std::vector<LengthCheck> lengthChecksFrom(const QJsonValue &value);

struct PreviewEligibility {
    QString channel;
    bool selectable = true;
    QString message;
};

struct ContentPreview {
    QString bodyText;
    QString sourceType, sourceId, sourceLabel;
    QString extractionMethod;
    bool summarized = false, reusedSummary = false;
    std::vector<LengthCheck> lengthChecks;
    std::vector<PreviewEligibility> channelEligibility;
    static ContentPreview from(const QJsonObject &data);
};

struct LengthLine {
    QString text;
    bool error = false;
};
// The length lines for the chosen channels: one per check while the text is the previewed one (the
// e-mail check only when it is over), else the single changed-text line.
std::vector<LengthLine> lengthLines(const std::vector<LengthCheck> &checks, const QStringList &chosen, bool edited,
                                    int editedLength);
// A chosen channel's unedited text is over its limit.
bool lengthBlocks(const std::vector<LengthCheck> &checks, const QStringList &chosen);

// ---- channels ------------------------------------------------------------------------------------

inline const QString kChannelOptedOut = QStringLiteral("Müvekkil bu kanalı kapattı");

// Which channel the client's card has contact data for.
bool hasContact(const QJsonObject &client, const QString &channel);
// The card's destination for a channel, empty without one (WhatsApp falls back to the phone).
QString recipientFor(const QJsonObject &client, const QString &channel);
// The chosen channels in the order EMAIL, SMS, WHATSAPP, each once.
QStringList orderedChannels(const QStringList &channels);
// The status line under a channel toggle of the single composer.
QString singleChannelStatus(bool hasClient, const QString &blockMessage, bool blocked, bool chosen, bool contact);

// ---- the form and its reset rules ----------------------------------------------------------------

enum class ComposerChange {
    Client,
    Language,
    ContentMode,
    Case,
    Document,
    File,
    Text,
    Summarise,
    Style,
    Subject,
    EditableText,
    Channels,
    Schedule,
    NewPreview,
};

// What the composer holds between renders; the screen edits it only through the methods below so
// that every change clears what depends on it and renews the keys of what would be sent.
struct ComposerForm {
    QString clientId, caseId, documentId, filePath;
    QString subject, body;
    QStringList channels;
    QString scheduledAt; // Istanbul wall-clock as typed
    bool documentMode = false;
    bool summarise = true;
    QString languageOverride;
    std::optional<AiStyle> styleOverride; // an approver's style for this notification only
    bool channelsTouched = false;
    std::optional<ContentPreview> preview;
    QString editableText;
    std::optional<NotificationEvent> saved;
    QString draftId;

    core::IdempotencyKey previewKey{QStringLiteral("norvak-communication-preview")};
    core::IdempotencyKey manualKey{QStringLiteral("norvak-notification")};
    core::IdempotencyKey draftKey{QStringLiteral("norvak-notification-draft")};

    // Records a change that has been made and applies its consequences.
    void changed(ComposerChange change);
    // Drops the preview, its text and the saved event; renews all three keys.
    void clearPreview();
    // Drops the saved event; renews the manual and draft keys.
    void clearSendState();
    // A new client: also drops the language override, turns summarising on, empties channels,
    // case, document and file, and forgets that the channels were touched.
    void chooseClient(const QString &id);
};

// ---- derived values ------------------------------------------------------------------------------

bool effectiveSummarise(const ComposerForm &form, const QString &language);
QString composerTopic(const ComposerForm &form);
// The trimmed subject, else the title derived from the editable text.
QString subjectToSend(const ComposerForm &form);

// ---- result after a save -------------------------------------------------------------------------

struct ResultText {
    QString title, text;
    ui::components::Tone tone = ui::components::Tone::Info;
    bool reviewLink = false; // "Yönetici inceleme kaydını aç"
};
// The box after a save or an approval. Failed, cancelled and suppressed answers are shown as errors
// with the delivery error's text: a saved answer is not a successful send.
ResultText savedResult(const NotificationEvent &event, bool approver);

} // namespace norvak::notifications
