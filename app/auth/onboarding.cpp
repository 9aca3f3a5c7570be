/*
 * Turns the onboarding response into an OnboardingRecord and picks the active office's entry from
 * that record. OnboardingService reads the record through the shared query cache under one fixed
 * key, and invalidate() drops that same key.
 */
#include "onboarding.h"

#include "app/core/api/envelope.h"
#include "app/shell/app_services.h"

#include <QJsonArray>

namespace norvak::auth {

namespace {
// onboarding() and invalidate() both use this key. They must use exactly the same list, or
// invalidation would miss the fetched entry.
const QStringList kOnboardingKey{QStringLiteral("norvak/onboarding"), QStringLiteral("record")};
}

OnboardingRecord parseOnboarding(const QJsonObject &data)
{
    OnboardingRecord record;
    record.requiresCompletion = data.value(QLatin1String("requiresCompletion")).toBool();
    for (const QJsonValue &value : data.value(QLatin1String("organizations")).toArray()) {
        const QJsonObject o = value.toObject();
        const double id = o.value(QLatin1String("id")).toDouble(-1);
        // An id must be a JSON number, at least 1, and whole. The cast round trip rejects
        // fractions: 3.5 casts to 3, 3 != 3.5, so the entry is skipped, while 3.0 passes. The -1
        // default is never used, because the isDouble check comes first.
        if (!o.value(QLatin1String("id")).isDouble() || id < 1 || id != double(qint64(id)))
            continue;
        OnboardingOffice office;
        office.id = qint64(id);
        office.name = o.value(QLatin1String("name")).toString();
        // A missing or non-string description stays nullopt rather than becoming an empty string.
        if (o.value(QLatin1String("description")).isString())
            office.description = o.value(QLatin1String("description")).toString();
        office.slug = o.value(QLatin1String("slug")).toString();
        office.role = o.value(QLatin1String("role")).toString();
        record.organizations << office;
    }
    return record;
}

std::optional<OnboardingOffice> activeOfficeEntry(const OnboardingRecord &record, std::optional<qint64> activeOfficeId)
{
    // Without an active id, a single office counts as the active one. With zero offices, or with
    // two or more, none is chosen.
    if (!activeOfficeId) {
        if (record.organizations.size() == 1)
            return record.organizations.first();
        return std::nullopt;
    }
    for (const OnboardingOffice &office : record.organizations)
        if (office.id == *activeOfficeId)
            return office;
    return std::nullopt;
}

QCoro::Task<OnboardingRecord> OnboardingService::onboarding()
{
    core::ApiClient &api = m_services.api;
    // The cache's abort controller is handed to the request, so aborting the query stops the
    // network call.
    const QJsonValue data = co_await m_services.queries.fetch(kOnboardingKey, [&api](QPointer<host::AbortController> abort) -> QCoro::Task<QJsonValue> {
        core::RequestOptions options;
        options.abort = abort;
        const QJsonObject envelope = co_await api.apiGet(QStringLiteral("/norvak/onboarding"), options);
        co_return core::unwrapEnvelope(envelope);
    });
    // A payload that is not an object becomes an empty QJsonObject, which parses to
    // requiresCompletion false and no offices.
    co_return parseOnboarding(data.toObject());
}

void OnboardingService::invalidate()
{
    m_services.queries.invalidate(kOnboardingKey);
}

} // namespace norvak::auth
