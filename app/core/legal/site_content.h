#pragma once
// The public site's published content (legal documents), read once for every reading dialog of
// the process: a running read is shared, a good answer is kept, and a failed or unusable answer
// gives no entries and is forgotten, so the next dialog asks again. The read is a plain request
// without the signed-in user's authorization.
#include "app/core/async/completion.h"
#include "app/core/legal/legal_documents.h"

#include <QCoroTask>
#include <QPointer>

class QNetworkAccessManager;

namespace norvak::core {

class SiteContent {
public:
    // apiBaseUrl: the API base of the deployment ("https://api.example/api").
    SiteContent(QNetworkAccessManager *network, QString apiBaseUrl);

    // Never throws: a failure gives an empty list.
    QCoro::Task<QList<SiteContentEntry>> entries();
    int requestCount() const { return m_requests; }

private:
    QCoro::Task<std::optional<QList<SiteContentEntry>>> fetch();

    QPointer<QNetworkAccessManager> m_network;
    QString m_url;
    std::optional<QList<SiteContentEntry>> m_cached;
    SharedOutcome<std::optional<QList<SiteContentEntry>>> m_running;
    int m_requests = 0;
};

} // namespace norvak::core
