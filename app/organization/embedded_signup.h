#pragma once
// The WhatsApp Business sign-up as the client follows it. Meta's window runs apart from the
// application (its own web profile, no bridge to our page) and hands every window message it sees,
// raw and with the origin it came from, to this flow; the login callback hands over the
// authorization code. The flow ends in exactly one outcome: the three values to complete the
// connection with, a failure message, or the time-out.

#include "app/core/timers.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace norvak::organization {

// Where Meta's sign-up may speak from; deployment configuration, not built into the flow.
struct SignupOrigins {
    QStringList allowed; // the main site and its web subdomain, "https://host" without a slash
};

struct SignupOutcome {
    bool completed = false;
    QString code;
    QString wabaId;
    QString phoneNumberId;
    QString error; // the failure message when not completed
};

inline constexpr int kSignupTimeoutMs = 120000;

class EmbeddedSignupFlow {
public:
    EmbeddedSignupFlow(core::Timers &timers, SignupOrigins origins, std::function<void(SignupOutcome)> finished);

    // Starts listening and the 120-second timer.
    void start();
    bool listening() const { return m_listening; }

    // The login callback's authorization code (trimmed; empty fails the flow).
    void loginResult(const QString &code);
    // One window message as the sign-up window saw it: its origin and its data (a JSON text or an
    // object). Anything not from an allowed origin or not a sign-up message is ignored.
    void windowMessage(const QString &origin, const QJsonValue &data);

private:
    void finish(SignupOutcome outcome);
    void fail(const QString &message);
    void completeIfReady();

    core::Timers &m_timers;
    SignupOrigins m_origins;
    std::function<void(SignupOutcome)> m_finished;
    core::TimerHandle m_timeout;
    bool m_listening = false;
    bool m_done = false;
    std::optional<QString> m_code;
    std::optional<std::pair<QString, QString>> m_ids;
};

} // namespace norvak::organization
