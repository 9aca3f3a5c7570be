#pragma once
// Runs a test body with the computer's time zone set to another zone, and restores it after.
#include <QByteArray>
#include <QtGlobal>
#include <ctime>

namespace norvak::test {

class LocalTimeZone {
public:
    explicit LocalTimeZone(const QByteArray &zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    LocalTimeZone(const LocalTimeZone &) = delete;
    LocalTimeZone &operator=(const LocalTimeZone &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// Zones far from Istanbul on both sides, and Istanbul itself.
inline const char *const kComputerZones[] = {"UTC", "America/Los_Angeles", "Pacific/Kiritimati", "Asia/Tokyo",
                                              "Europe/Istanbul"};

} // namespace norvak::test
