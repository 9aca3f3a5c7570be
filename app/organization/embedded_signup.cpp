/*
 * Follows Meta's embedded sign-up through two independent inputs: the login callback's code and a
 * window message that carries the business account and phone number ids. Each input is stored, and
 * completeIfReady runs after either one arrives, so they may come in any order. The flow finishes
 * when both are present, on the first failure or on the timeout. finish marks the flow done,
 * cancels the timer and hands the outcome to the callback once, and any input after that is
 * ignored.
 */
#include "app/organization/embedded_signup.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace norvak::organization {

namespace {

// A Meta id: 1 to 64 digits, sent as text or as a number.
std::optional<QString> metaId(const QJsonValue &value)
{
    // Text is trimmed. A number must be non-negative, whole and below the bound so that the
    // integer conversion is exact; 123.0 gives "123" and 1.5 is rejected. Any other type yields
    // nothing.
    QString text;
    if (value.isString())
        text = value.toString().trimmed();
    else if (value.isDouble() && value.toDouble() >= 0 && value.toDouble() < 9007199254740992.0
             && value.toDouble() == double(qint64(value.toDouble())))
        text = QString::number(qint64(value.toDouble()));
    else
        return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,64}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text;
}

// Accepts the data as an object or as JSON text; anything else, including text that does not parse
// to an object, gives an empty object that the type check then ignores.
QJsonObject messageObject(const QJsonValue &data)
{
    if (data.isObject())
        return data.toObject();
    if (data.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(data.toString().toUtf8());
        if (doc.isObject())
            return doc.object();
    }
    return {};
}

} // namespace

EmbeddedSignupFlow::EmbeddedSignupFlow(core::Timers &timers, SignupOrigins origins,
                                       std::function<void(SignupOutcome)> finished)
    : m_timers(timers), m_origins(std::move(origins)), m_finished(std::move(finished))
{
}

void EmbeddedSignupFlow::start()
{
    // A second start, or a start after the end, does nothing, so at most one timer runs.
    if (m_listening || m_done)
        return;
    m_listening = true;
    m_timeout = m_timers.start(kSignupTimeoutMs, [this] {
        fail(QStringLiteral("WhatsApp bağlantı işlemi zaman aşımına uğradı."));
    });
}

void EmbeddedSignupFlow::loginResult(const QString &code)
{
    // This is gated only on the flow being done, not on listening, so a code that arrives before
    // start is kept.
    if (m_done)
        return;
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) {
        fail(QStringLiteral("Meta yetkilendirmesi tamamlanmadı."));
        return;
    }
    m_code = trimmed;
    completeIfReady();
}

void EmbeddedSignupFlow::windowMessage(const QString &origin, const QJsonValue &data)
{
    // The origin must exactly match one of the allowed strings.
    if (!m_listening || m_done || !m_origins.allowed.contains(origin))
        return;
    const QJsonObject message = messageObject(data);
    if (message.value(QLatin1String("type")).toString() != QLatin1String("WA_EMBEDDED_SIGNUP"))
        return;
    const QString event = message.value(QLatin1String("event")).toString();
    if (event == QLatin1String("CANCEL")) {
        fail(QStringLiteral("WhatsApp bağlantısı tamamlanmadan kapatıldı."));
        return;
    }
    if (event == QLatin1String("ERROR")) {
        fail(QStringLiteral("Meta WhatsApp bağlantısını tamamlayamadı. Lütfen tekrar deneyin."));
        return;
    }
    // Event names other than these are ignored without ending the flow.
    if (event != QLatin1String("FINISH") && event != QLatin1String("FINISH_WHATSAPP_BUSINESS_APP_ONBOARDING")
        && event != QLatin1String("FINISH_ONLY_WABA"))
        return;
    // The ids travel in the message's data; a flat message is read the same way.
    const QJsonValue inner = message.value(QLatin1String("data"));
    const QJsonObject ids = inner.isObject() ? inner.toObject() : message;
    const auto waba = metaId(ids.value(QLatin1String("waba_id")));
    // A finish message without a usable account id is dropped silently, while a missing or blank
    // phone id fails the flow; a phone id that is present but not all digits is dropped without
    // failing.
    if (!waba)
        return;
    const QJsonValue phone = ids.value(QLatin1String("phone_number_id"));
    if (phone.isUndefined() || phone.isNull() || (phone.isString() && phone.toString().trimmed().isEmpty())) {
        fail(QStringLiteral("WhatsApp Business hesabı oluşturuldu ancak telefon numarası eklenmedi. Meta’da numara "
                            "ekleyip bağlantıyı yeniden başlatın."));
        return;
    }
    const auto phoneId = metaId(phone);
    if (!phoneId)
        return;
    // A later valid finish message that comes before the code replaces the stored ids.
    m_ids = std::make_pair(*waba, *phoneId);
    completeIfReady();
}

void EmbeddedSignupFlow::completeIfReady()
{
    if (!m_code || !m_ids)
        return;
    SignupOutcome outcome;
    outcome.completed = true;
    outcome.code = *m_code;
    outcome.wabaId = m_ids->first;
    outcome.phoneNumberId = m_ids->second;
    finish(std::move(outcome));
}

void EmbeddedSignupFlow::fail(const QString &message)
{
    SignupOutcome outcome;
    outcome.error = message;
    finish(std::move(outcome));
}

void EmbeddedSignupFlow::finish(SignupOutcome outcome)
{
    // This guard keeps a single outcome, so a timeout after success or a second message does
    // nothing.
    if (m_done)
        return;
    m_done = true;
    m_listening = false;
    m_timeout.cancel();
    // The receiver may end the flow itself.
    if (auto finished = std::move(m_finished))
        finished(std::move(outcome));
}

} // namespace norvak::organization
