#pragma once
// The office access gate around the workspace: the signed-in user's membership in the active
// office is read (once per office and user) and must give a valid office role before any workspace
// page is shown; the role then decides what the user may see and do (WorkspaceAccess).
#include "app/core/offices/memberships.h"
#include "app/ui/router.h"

#include <QObject>

namespace norvak::shell {

class AppServices;

inline const QString kOfficeAccessCheckingText = QStringLiteral("Büro erişimi doğrulanıyor…");
inline const QString kOfficeAccessFailedTitle = QStringLiteral("Büro erişimi doğrulanamadı");
inline const QString kOfficeAccessFailedText = QStringLiteral("Üyeliğinizi ve bağlantınızı kontrol edin.");
inline const QString kPageForbiddenTitle = QStringLiteral("Bu sayfaya erişim yetkiniz yok");
inline const QString kPageForbiddenText = QStringLiteral("Bürodaki rolünüz bu işlemi kullanmanıza izin vermiyor.");

class OfficeGate : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Valid, Invalid };

    explicit OfficeGate(AppServices &services, QObject *parent = nullptr);

    // Allow with a valid role; otherwise what to show meanwhile (checking, or the warning with its
    // retry). Starts the membership read when the office or the user changed.
    ui::GuardResult check();
    State state() const { return m_state; }
    core::WorkspaceAccess access() const;
    // Reads the memberships again ("Tekrar dene").
    void retry();

signals:
    void changed();

private:
    void load();
    AppServices &m_services;
    State m_state = State::Idle;
    QString m_key; // "office:user" the state belongs to
    std::optional<core::OfficeRole> m_role;
    quint64 m_generation = 0;
};

} // namespace norvak::shell
