#pragma once
// Lets a caller give up on an operation it started (a request, a wait).
#include <QObject>

namespace norvak::host {

class AbortController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isAborted() const { return m_aborted; }
    void abort()
    {
        if (m_aborted)
            return;
        m_aborted = true;
        emit aborted();
    }

signals:
    void aborted();

private:
    bool m_aborted = false;
};

} // namespace norvak::host
