/*
 * Builds ApiError values for each failure kind, each factory setting the raw message the message
 * rules later match, and reads back a header or the envelope the error carries.
 */
#include "api_error.h"

#include "app/core/api/envelope.h"

namespace norvak::core {

ApiError::ApiError(FailureKind kind, QString message, int status, QJsonValue body, ResponseHeaders headers)
    : m_kind(kind), m_message(std::move(message)), m_status(status), m_body(std::move(body)), m_headers(std::move(headers))
{
    // The user message starts as the raw message until setUserMessage replaces it; what() hands
    // out m_what's bytes, so this UTF-8 copy must live as long as the error does.
    m_userMessage = m_message;
    m_what = m_message.toUtf8();
}

ApiError ApiError::network()
{
    return ApiError(FailureKind::Network, QStringLiteral("Network Error"));
}

ApiError ApiError::timeout(int timeoutMs)
{
    return ApiError(FailureKind::Timeout, QStringLiteral("timeout of %1ms exceeded").arg(timeoutMs));
}

ApiError ApiError::cancelled(const QString &message)
{
    return ApiError(FailureKind::Cancelled, message);
}

ApiError ApiError::httpStatus(int status, QJsonValue body, ResponseHeaders headers)
{
    return ApiError(FailureKind::Http, QStringLiteral("Request failed with status code %1").arg(status), status,
                    std::move(body), std::move(headers));
}

ApiError ApiError::fromEnvelope(const QJsonObject &envelope, const QString &message)
{
    return ApiError(FailureKind::Envelope, message, 0, envelope);
}

QByteArray ApiError::header(const QByteArray &name) const
{
    for (const auto &[key, value] : m_headers) {
        // Header names compare case-insensitively and the first match wins; an absent header gives
        // an empty array.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::optional<QJsonObject> ApiError::envelope() const
{
    if (isEnvelope(m_body))
        return m_body.toObject();
    return std::nullopt;
}

} // namespace norvak::core
