/*
 * Wraps the office's REST endpoints for clients, cases, members, search and the snapshot, turning
 * each reply envelope into its `data`, a page or an error. Each request here goes through
 * readEnvelope for GETs or write for POST, PUT and DELETE. Both check the envelope's success flag
 * and give any core::ApiError a user message from the API client plus the operation's fallback
 * text. Path ids pass checkId and list queries pass cleanQuery before anything is sent. The free
 * helpers read pages, ids and duplicate-case failures out of replies and errors for callers.
 */
#include "app/records/workspace_service.h"

#include "app/core/api/envelope.h"
#include "app/core/format/contact.h"

#include <cmath>

namespace norvak::records {

namespace {

// The largest integer a double holds exactly (2^53 − 1); larger ids could not round-trip through
// JSON numbers, so checkId and idText use it as the upper bound.
constexpr double kMaxSafeInteger = 9007199254740991.0;
// Parameters that cleanQuery keeps only when they read as ids of at least 1, so page=0 or
// limit=abc is dropped rather than sent.
const QStringList kNumericParams{QStringLiteral("page"), QStringLiteral("limit"), QStringLiteral("clientId"),
                                 QStringLiteral("caseId")};

// Builds the path from the parsed number, so itemPath("/norvak/cases", " 0042 ") gives
// "/norvak/cases/42". A refused id throws before any request, as a 404 ApiError whose envelope has
// the code NOT_FOUND, so isNotFound recognises it either way.
QString itemPath(const QString &base, const QString &id)
{
    // Ids travel in the path only as plain positive numbers.
    const auto safe = checkId(id);
    if (!safe)
        throw core::ApiError(core::FailureKind::Envelope, QStringLiteral("Kayıt bulunamadı."), 404,
                             QJsonObject{{QStringLiteral("success"), false},
                                         {QStringLiteral("message"), QStringLiteral("Kayıt bulunamadı.")},
                                         {QStringLiteral("code"), QStringLiteral("NOT_FOUND")}});
    return base + u'/' + QString::number(*safe);
}

// Accepts three list shapes, checked in this order: a bare array, an object whose `data` is an
// array, or one whose `items` is; anything else becomes an empty list.
QJsonArray arrayOf(const QJsonValue &data)
{
    if (data.isArray())
        return data.toArray();
    const QJsonObject o = data.toObject();
    if (o.value(QLatin1String("data")).isArray())
        return o.value(QLatin1String("data")).toArray();
    if (o.value(QLatin1String("items")).isArray())
        return o.value(QLatin1String("items")).toArray();
    return {};
}

} // namespace

QString recordPath(const QString &base, const QString &id)
{
    return itemPath(base, id);
}

// An Envelope-kind failure whose user message is the given text as is, while request failures get
// theirs from the API client.
core::ApiError localFailure(const QString &message)
{
    core::ApiError error(core::FailureKind::Envelope, message);
    error.setUserMessage(message);
    return error;
}

// A JSON number counts only as a whole number from 1 to kMaxSafeInteger: 7 and 7.0 give 7, while
// 0, -3 and 7.5 give nothing. Strings go through the text overload, and every other JSON type
// gives nothing.
std::optional<qint64> checkId(const QJsonValue &id)
{
    if (id.isDouble()) {
        const double d = id.toDouble();
        if (d >= 1 && d <= kMaxSafeInteger && std::floor(d) == d)
            return qint64(d);
        return std::nullopt;
    }
    if (id.isString())
        return checkId(id.toString());
    return std::nullopt;
}

// After trimming, only ASCII digits are allowed, so "-5", "+5", "1e3" and "7.0" are refused and "
// 0042 " gives 42. The 16-character cap keeps toLongLong in range, but 16 digits can still exceed
// the bound (9999999999999999 does), and the last check refuses them.
std::optional<qint64> checkId(const QString &id)
{
    const QString t = id.trimmed();
    if (t.isEmpty() || t.size() > 16)
        return std::nullopt;
    for (const QChar c : t) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok || v < 1 || double(v) > kMaxSafeInteger)
        return std::nullopt;
    return v;
}

// Ids as text: 7 and 7.0 give "7", 7.5 gives "7.5", and -3 gives "-3", since no lower bound
// applies here. Strings are only trimmed, so "007" stays "007". Other JSON types give an empty
// string.
QString idText(const QJsonValue &id)
{
    if (id.isDouble()) {
        const double d = id.toDouble();
        if (std::floor(d) == d && std::abs(d) <= kMaxSafeInteger)
            return QString::number(qint64(d));
        return QString::number(d);
    }
    if (id.isString())
        return id.toString().trimmed();
    return {};
}

// QMap walks its keys in order, so the query items come out sorted by key. Numeric keys carry the
// parsed number ("007" becomes "7") or are left out. Other values are trimmed, left out when empty
// and added in percent-encoded form.
QUrlQuery cleanQuery(const QMap<QString, QString> &params)
{
    QUrlQuery query;
    for (auto it = params.begin(); it != params.end(); ++it) {
        const QString value = it.value().trimmed();
        if (kNumericParams.contains(it.key())) {
            if (const auto n = checkId(value))
                query.addQueryItem(it.key(), QString::number(*n));
        } else if (!value.isEmpty()) {
            query.addQueryItem(it.key(), QString::fromUtf8(QUrl::toPercentEncoding(value)));
        }
    }
    return query;
}

// A bare array with no meta on either the envelope or the data is one whole page: 3 rows give
// total 3, limit 3 and totalPages 1, while no rows give limit 1 and totalPages 0. Otherwise rows
// come from arrayOf, and each missing meta field takes the same defaults, with page 1 and both
// navigation flags false.
RecordPage readPage(const QJsonValue &data, const QJsonObject &envelope)
{
    RecordPage page;
    const bool hasMeta =
        envelope.value(QLatin1String("meta")).isObject() || data.toObject().value(QLatin1String("meta")).isObject();
    if (data.isArray() && !hasMeta) {
        page.items = data.toArray();
        page.total = page.items.size();
        page.limit = std::max<int>(1, int(page.items.size()));
        page.totalPages = page.items.isEmpty() ? 0 : 1;
        return page;
    }
    page.items = arrayOf(data);
    // The envelope's meta wins; the data's own meta is read only when the envelope's is missing or
    // empty.
    QJsonObject meta = envelope.value(QLatin1String("meta")).toObject();
    if (meta.isEmpty())
        meta = data.toObject().value(QLatin1String("meta")).toObject();
    page.total = meta.value(QLatin1String("total")).toInteger(page.items.size());
    page.page = int(meta.value(QLatin1String("page")).toInteger(1));
    page.limit = int(meta.value(QLatin1String("limit")).toInteger(std::max<int>(1, int(page.items.size()))));
    page.totalPages = int(meta.value(QLatin1String("totalPages")).toInteger(page.items.isEmpty() ? 0 : 1));
    page.hasNextPage = meta.value(QLatin1String("hasNextPage")).toBool(false);
    page.hasPreviousPage = meta.value(QLatin1String("hasPreviousPage")).toBool(false);
    return page;
}

// Recognises the two case-number conflicts by the code inside the envelope's `error` object.
// caseId is kept only when it passes checkId. The message comes from the envelope's top level,
// trimmed.
std::optional<DuplicateCaseNumber> duplicateCaseNumber(const std::exception &error)
{
    const auto envelope = core::envelopeOf(error);
    if (!envelope)
        return std::nullopt;
    const QJsonObject detail = envelope->value(QLatin1String("error")).toObject();
    const QString code = detail.value(QLatin1String("code")).toString();
    if (code != QLatin1String("NORVAK_CASE_NUMBER_ARCHIVED") && code != QLatin1String("NORVAK_CASE_NUMBER_TAKEN"))
        return std::nullopt;
    DuplicateCaseNumber out;
    out.code = code;
    out.caseId = checkId(detail.value(QLatin1String("caseId")));
    out.message = envelope->value(QLatin1String("message")).toString().trimmed();
    return out;
}

// The failure itemPath throws for a refused id meets both tests.
bool isNotFound(const std::exception &error)
{
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && api->status() == 404)
        return true;
    const auto envelope = core::envelopeOf(error);
    return envelope && envelope->value(QLatin1String("code")).toString() == QLatin1String("NOT_FOUND");
}

QCoro::Task<QJsonObject> WorkspaceService::readEnvelope(QString path, QUrlQuery query, QString fallback)
{
    // The client outlives this service; nothing of the service is read once the request is out.
    core::ApiClient &api = m_api;
    try {
        core::RequestOptions options;
        options.query = query;
        const QJsonObject envelope = co_await api.apiGet(path, options);
        // A refused envelope fails with its own message, or with the operation's text when it has none.
        if (!envelope.value(QLatin1String("success")).toBool() || !envelope.contains(QLatin1String("data")))
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
        co_return envelope;
    } catch (const core::ApiError &error) {
        // The refusal thrown inside the try is caught here too. So a refused envelope and a
        // transport failure both leave with a message from messageForError and this operation's
        // fallback, rethrown as a copy of the error.
        core::ApiError failed = error;
        failed.setUserMessage(api.messageForError(error, fallback));
        throw failed;
    }
}

// An envelope that passed readEnvelope always has a `data` key, though its value may be null.
QCoro::Task<QJsonValue> WorkspaceService::read(QString path, QUrlQuery query, QString fallback)
{
    const QJsonObject envelope = co_await readEnvelope(path, query, fallback);
    co_return envelope.value(QLatin1String("data"));
}

// A write needs only the success flag, so a successful reply without `data` yields an undefined
// value that toObject turns into an empty object. Any method other than "POST" or "PUT" is sent as
// a DELETE without the body.
QCoro::Task<QJsonValue> WorkspaceService::write(QByteArray method, QString path, QJsonValue body, QString fallback)
{
    core::ApiClient &api = m_api;
    try {
        QJsonObject envelope;
        if (method == "POST")
            envelope = co_await api.apiPost(path, body);
        else if (method == "PUT")
            envelope = co_await api.apiPut(path, body);
        else
            envelope = co_await api.apiDelete(path);
        if (!envelope.value(QLatin1String("success")).toBool())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString());
        co_return envelope.value(QLatin1String("data"));
    } catch (const core::ApiError &error) {
        core::ApiError failed = error;
        failed.setUserMessage(api.messageForError(error, fallback));
        throw failed;
    }
}

// Reads the whole envelope because the paging meta may sit beside `data` at its top level.
QCoro::Task<RecordPage> WorkspaceService::clientsPage(QMap<QString, QString> params)
{
    const QJsonObject envelope = co_await readEnvelope(QStringLiteral("/norvak/clients"), cleanQuery(params),
                                                       QStringLiteral("Müvekkiller yüklenemedi."));
    co_return readPage(envelope.value(QLatin1String("data")), envelope);
}

// A blank search is dropped by cleanQuery, so no `search` parameter is sent at all.
QCoro::Task<QJsonArray> WorkspaceService::clients(QString search)
{
    QMap<QString, QString> params;
    params.insert(QStringLiteral("search"), search);
    const QJsonValue data = co_await read(QStringLiteral("/norvak/clients"), cleanQuery(params),
                                          QStringLiteral("Müvekkiller yüklenemedi."));
    co_return arrayOf(data);
}

QCoro::Task<QJsonObject> WorkspaceService::client(QString id)
{
    const QString path = itemPath(QStringLiteral("/norvak/clients"), id);
    const QJsonValue data = co_await read(path, {}, QStringLiteral("Müvekkil yüklenemedi."));
    co_return data.toObject();
}

// Client bodies are normalised before sending, as in updateClient; case bodies go out as given.
QCoro::Task<QJsonObject> WorkspaceService::createClient(QJsonObject body)
{
    const QJsonValue data =
        co_await write("POST", QStringLiteral("/norvak/clients"), normalizedClientBody(std::move(body)),
                       QStringLiteral("Müvekkil oluşturulamadı. Bilgileri kontrol edip tekrar deneyin."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> WorkspaceService::updateClient(QString id, QJsonObject body)
{
    const QString path = itemPath(QStringLiteral("/norvak/clients"), id);
    const QJsonValue data =
        co_await write("PUT", path, normalizedClientBody(std::move(body)),
                       QStringLiteral("Müvekkil güncellenemedi. Bilgileri kontrol edip tekrar deneyin."));
    co_return data.toObject();
}

QCoro::Task<> WorkspaceService::deleteClient(QString id)
{
    const QString path = itemPath(QStringLiteral("/norvak/clients"), id);
    co_await write("DELETE", path, {},
                   QStringLiteral("Müvekkil arşivlenemedi. Yetkinizi kontrol edip tekrar deneyin."));
}

QCoro::Task<QJsonArray> WorkspaceService::clientTimeline(QString id)
{
    const QString path = itemPath(QStringLiteral("/norvak/clients"), id) + QStringLiteral("/timeline");
    const QJsonValue data = co_await read(path, {}, QStringLiteral("Müvekkil geçmişi yüklenemedi."));
    co_return arrayOf(data);
}

QCoro::Task<QJsonArray> WorkspaceService::members()
{
    const QJsonValue data =
        co_await read(QStringLiteral("/norvak/members"), {}, QStringLiteral("Büro üyeleri yüklenemedi."));
    co_return arrayOf(data);
}

QCoro::Task<RecordPage> WorkspaceService::casesPage(QMap<QString, QString> params)
{
    const QJsonObject envelope = co_await readEnvelope(QStringLiteral("/norvak/cases"), cleanQuery(params),
                                                       QStringLiteral("Davalar yüklenemedi."));
    co_return readPage(envelope.value(QLatin1String("data")), envelope);
}

QCoro::Task<QJsonArray> WorkspaceService::cases()
{
    const QJsonValue data = co_await read(QStringLiteral("/norvak/cases"), {}, QStringLiteral("Davalar yüklenemedi."));
    co_return arrayOf(data);
}

QCoro::Task<QJsonObject> WorkspaceService::caseRecord(QString id)
{
    const QString path = itemPath(QStringLiteral("/norvak/cases"), id);
    const QJsonValue data = co_await read(path, {}, QStringLiteral("Dava yüklenemedi."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> WorkspaceService::createCase(QJsonObject body)
{
    const QJsonValue data = co_await write(
        "POST", QStringLiteral("/norvak/cases"), body,
        QStringLiteral("Dava oluşturulamadı. Müvekkil ve büro erişiminizi kontrol edip tekrar deneyin."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> WorkspaceService::updateCase(QString id, QJsonObject body)
{
    const QString path = itemPath(QStringLiteral("/norvak/cases"), id);
    const QJsonValue data = co_await write(
        "PUT", path, body,
        QStringLiteral("Dava güncellenemedi. Bilgileri ve dava erişiminizi kontrol edip tekrar deneyin."));
    co_return data.toObject();
}

QCoro::Task<> WorkspaceService::deleteCase(QString id)
{
    const QString path = itemPath(QStringLiteral("/norvak/cases"), id);
    co_await write("DELETE", path, {}, QStringLiteral("Dava arşivlenemedi. Yetkinizi kontrol edip tekrar deneyin."));
}

// Posts an empty JSON object to the case's restore path, e.g. "/norvak/cases/42/restore".
QCoro::Task<QJsonObject> WorkspaceService::restoreCase(QString id)
{
    const QString path = itemPath(QStringLiteral("/norvak/cases"), id) + QStringLiteral("/restore");
    const QJsonValue data =
        co_await write("POST", path, QJsonObject{},
                       QStringLiteral("Arşivdeki dava geri alınamadı. Yetkinizi kontrol edip tekrar deneyin."));
    co_return data.toObject();
}

QCoro::Task<QJsonArray> WorkspaceService::caseTimeline(QString id)
{
    const QString path = itemPath(QStringLiteral("/norvak/cases"), id) + QStringLiteral("/timeline");
    const QJsonValue data = co_await read(path, {}, QStringLiteral("Dava geçmişi yüklenemedi."));
    co_return arrayOf(data);
}

QCoro::Task<QJsonObject> WorkspaceService::snapshot()
{
    const QJsonValue data =
        co_await read(QStringLiteral("/norvak/snapshot"), {}, QStringLiteral("Norvak verileri yüklenemedi."));
    co_return data.toObject();
}

// Only keys already present are touched, so a partial update never gains an email or phone field.
// A non-string email is read as empty text and becomes normalizeEmail's result, or null when that
// gives nothing.
QJsonObject normalizedClientBody(QJsonObject body)
{
    if (body.contains(QLatin1String("email"))) {
        const auto email = core::normalizeEmail(body.value(QLatin1String("email")).toString());
        body.insert(QStringLiteral("email"), email ? QJsonValue(*email) : QJsonValue(QJsonValue::Null));
    }
    for (const QString &key : {QStringLiteral("phone"), QStringLiteral("whatsappPhone")}) {
        if (!body.contains(key))
            continue;
        // A number that does not normalise stays as the trimmed typed text. Only a blank entry
        // becomes null.
        const QString typed = body.value(key).toString().trimmed();
        if (const auto phone = core::normalizePhone(typed))
            body.insert(key, *phone);
        else if (!typed.isEmpty())
            body.insert(key, typed);
        else
            body.insert(key, QJsonValue::Null);
    }
    return body;
}

QCoro::Task<QJsonObject> WorkspaceService::search(QString query, int limit)
{
    QMap<QString, QString> params;
    params.insert(QStringLiteral("q"), query.trimmed());
    // A limit of zero or below becomes 30, and cleanQuery leaves out `q` when the trimmed text is
    // blank.
    params.insert(QStringLiteral("limit"), QString::number(limit > 0 ? limit : 30));
    const QJsonValue data =
        co_await read(QStringLiteral("/norvak/search"), cleanQuery(params), QStringLiteral("Arama yapılamadı."));
    co_return data.toObject();
}

} // namespace norvak::records
