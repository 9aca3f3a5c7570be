/*
 * Sends the member requests of a client or a case and names a member for display. basePath turns
 * the record id into /norvak/clients/{n} or /norvak/cases/{n} and throws before any request when
 * checkId rejects the id. list reads through WorkspaceService::read; assign sends PUT for clients
 * and POST with an access level for cases; remove sends DELETE. Failures of assign and remove get
 * their user message from messageForError with one shared fallback text.
 */
#include "app/records/assignment_service.h"

#include "app/core/api/envelope.h"

namespace norvak::records {

namespace {

const QString kAssignmentFailed = QStringLiteral("Atama güncellenemedi.");

QString basePath(RecordKind kind, const QString &id)
{
    const auto safe = checkId(id);
    if (!safe)
        throw core::ApiError(core::FailureKind::Envelope, QStringLiteral("Kayıt bulunamadı."));
    return (kind == RecordKind::Client ? QStringLiteral("/norvak/clients/") : QStringLiteral("/norvak/cases/")) +
           QString::number(*safe);
}

} // namespace

QCoro::Task<QJsonArray> RecordAssignmentService::list(RecordKind kind, QString id)
{
    const QString path = basePath(kind, id) + QStringLiteral("/members");
    const QJsonValue data = co_await m_service.read(path, {}, QStringLiteral("Atamalar yüklenemedi."));
    co_return data.toArray();
}

QCoro::Task<> RecordAssignmentService::assign(RecordKind kind, QString id, QString userId, QString roleKey)
{
    const QString path = basePath(kind, id) + QStringLiteral("/members");
    const auto user = checkId(userId);
    // A rejected user id fails with the shared text before any request is sent.
    if (!user)
        throw core::ApiError(core::FailureKind::Envelope, kAssignmentFailed);
    QJsonObject body{{QStringLiteral("userId"), double(*user)}, {QStringLiteral("isActive"), true}};
    core::ApiClient &api = m_service.api();
    try {
        QJsonObject envelope;
        if (kind == RecordKind::Client) {
            envelope = co_await api.apiPut(path, body);
        } else {
            // Example: a roleKey of " Lawyer " trims and lowers to "lawyer" and gives EDIT; any
            // other role, including an empty one, gives VIEW.
            body.insert(QStringLiteral("accessLevel"), roleKey.trimmed().toLower() == QLatin1String("lawyer")
                                                           ? QStringLiteral("EDIT")
                                                           : QStringLiteral("VIEW"));
            envelope = co_await api.apiPost(path, body);
        }
        core::unwrapEnvelope(envelope);
    } catch (core::ApiError &error) {
        error.setUserMessage(api.messageForError(error, kAssignmentFailed));
        // The handler takes the error by non-const reference, so the bare throw re-throws the same
        // object with its new user message.
        throw;
    }
}

QCoro::Task<> RecordAssignmentService::remove(RecordKind kind, QString id, QString memberId)
{
    const auto member = checkId(memberId);
    if (!member)
        throw core::ApiError(core::FailureKind::Envelope, kAssignmentFailed);
    const QString path = basePath(kind, id) + QStringLiteral("/members/") + QString::number(*member);
    core::ApiClient &api = m_service.api();
    try {
        const QJsonObject envelope = co_await api.apiDelete(path);
        // Here a missing success field counts as failure, since toBool without an argument
        // defaults to false.
        if (!envelope.value(QLatin1String("success")).toBool())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString());
    } catch (core::ApiError &error) {
        error.setUserMessage(api.messageForError(error, kAssignmentFailed));
        throw;
    }
}

QString memberDisplayName(const QJsonObject &member)
{
    const QString userName = member.value(QLatin1String("userName")).toString().trimmed();
    if (!userName.isEmpty())
        return userName;
    const QJsonObject user = member.value(QLatin1String("user")).toObject();
    // Name and surname are joined by a space and the result trimmed, so a name without surname
    // gives just the name and two blanks give an empty string.
    const QString full = (user.value(QLatin1String("name")).toString().trimmed() + u' ' +
                          user.value(QLatin1String("surname")).toString().trimmed())
                             .trimmed();
    if (!full.isEmpty())
        return full;
    const QString email = member.value(QLatin1String("userEmail")).toString().trimmed();
    if (!email.isEmpty())
        return email;
    // The last fallback may itself be empty when the member carries no address at all.
    return user.value(QLatin1String("email")).toString();
}

} // namespace norvak::records
