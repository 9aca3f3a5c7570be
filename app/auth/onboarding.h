#pragma once
// The signed-in user's onboarding record ("/norvak/onboarding"): whether an office still has to be
// set up, and the offices the user belongs to, with the entry of the active office.
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <optional>

namespace norvak::shell {
class AppServices;
}

namespace norvak::auth {

struct OnboardingOffice {
    qint64 id = 0;
    QString name;
    std::optional<QString> description;
    QString slug;
    QString role; // upper case: OWNER, MANAGING_LAWYER, …
};

struct OnboardingRecord {
    bool requiresCompletion = false;
    QList<OnboardingOffice> organizations;
};

// Entries without a whole positive id are skipped.
OnboardingRecord parseOnboarding(const QJsonObject &data);

// With no active office: the only entry of a one-entry list, else none; otherwise the entry whose
// id is the active office, else none.
std::optional<OnboardingOffice> activeOfficeEntry(const OnboardingRecord &record, std::optional<qint64> activeOfficeId);

class OnboardingService {
public:
    explicit OnboardingService(shell::AppServices &services) : m_services(services) {}
    // Shared through the query cache by every screen that reads it; throws ApiError.
    QCoro::Task<OnboardingRecord> onboarding();
    // After the office profile was saved.
    void invalidate();

private:
    shell::AppServices &m_services;
};

} // namespace norvak::auth
