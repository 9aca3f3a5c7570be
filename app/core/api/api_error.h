#pragma once
// The one error type of requests to the service: what failed (no answer, time-out, cancellation,
// an HTTP status, or a refused envelope), the answer's envelope when there was one, and the raw
// message the message rules read ("Network Error", "timeout of 15000ms exceeded", "canceled",
// "Request failed with status code 503", or the envelope's own message).
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <exception>
#include <optional>

namespace norvak::core {

enum class FailureKind {
    Http,      // an answer with a failing status
    Network,   // no answer at all
    Timeout,   // no answer in time
    Cancelled, // the caller gave up, or the session it belonged to is gone
    Envelope,  // an answer whose envelope reports failure or carries no data
};

using ResponseHeaders = QList<QPair<QByteArray, QByteArray>>;

class ApiError : public std::exception {
public:
    ApiError(FailureKind kind, QString message, int status = 0, QJsonValue body = {}, ResponseHeaders headers = {});

    static ApiError network();
    static ApiError timeout(int timeoutMs);
    static ApiError cancelled(const QString &message = QStringLiteral("canceled"));
    static ApiError httpStatus(int status, QJsonValue body, ResponseHeaders headers);
    static ApiError fromEnvelope(const QJsonObject &envelope, const QString &message);

    FailureKind kind() const { return m_kind; }
    int status() const { return m_status; }              // 0 without an answer
    const QString &message() const { return m_message; }  // raw, see above
    const QJsonValue &body() const { return m_body; }     // the answer's JSON body, if any
    const ResponseHeaders &headers() const { return m_headers; }
    QByteArray header(const QByteArray &name) const;
    // The envelope carried: the failing answer's body when it is one.
    std::optional<QJsonObject> envelope() const;

    // The user-facing Turkish message (the message rules with the generic fallback); services that
    // know their operation compute their own with messageForError(error, fallback).
    const QString &userMessage() const { return m_userMessage; }
    void setUserMessage(QString text) { m_userMessage = std::move(text); }

    const char *what() const noexcept override { return m_what.constData(); }

private:
    FailureKind m_kind;
    QString m_message;
    int m_status;
    QJsonValue m_body;
    ResponseHeaders m_headers;
    QString m_userMessage;
    QByteArray m_what;
};

} // namespace norvak::core
