#pragma once
// The generic service of one REST resource ("/norvak/clients"): list, all pages, one, create,
// update, delete. Every operation answers with the envelope, also when the failure carries one.
#include "app/core/api/api_client.h"

namespace norvak::core {

inline constexpr int kAllPagesLimit = 100;

class ResourceService {
public:
    ResourceService(ApiClient &api, QString resourcePath);

    const QString &path() const { return m_path; }       // "/norvak/clients"
    const QString &resourceKey() const { return m_key; } // "norvak/clients"

    QCoro::Task<QJsonObject> getAll(QUrlQuery query = {}, RequestOptions options = {});
    // Every page of 100 gathered into one envelope; an unsuccessful page ends it unsuccessful and
    // without data.
    QCoro::Task<QJsonObject> getAllPages(QUrlQuery query = {}, RequestOptions options = {});
    QCoro::Task<QJsonObject> getById(QString id, RequestOptions options = {});
    QCoro::Task<QJsonObject> create(QJsonValue body, RequestOptions options = {});
    QCoro::Task<QJsonObject> update(QString id, QJsonValue body, RequestOptions options = {});
    QCoro::Task<QJsonObject> remove(QString id, RequestOptions options = {});

    // Whether another page follows, from the page meta (or from a full page without meta).
    static bool hasNextPage(const QJsonObject &envelope, int page, int itemCount);

private:
    QString itemPath(const QString &id) const;
    void announceIfSucceeded(const QJsonObject &envelope);

    ApiClient &m_api;
    QString m_path;
    QString m_key;
};

} // namespace norvak::core
