#pragma once
// A scriptable loopback HTTPS peer for client tests: its own certificate authority made at test
// time, answers queued or computed per method and path, answers held until the test releases them,
// delays, dropped connections, and a record of every request (method, path, headers, body).
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>

class QSslServer;
class QSslSocket;

namespace norvak::test {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    QString target; // path and query as sent: "/api/clients?page=1"
    Headers headers;
    QByteArray body;

    QString path() const { return target.section(u'?', 0, 0); }
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QJsonObject json() const;
};

struct Answer {
    int status = 200;
    Headers headers;
    QByteArray body;
    bool hold = false;  // kept until release()
    int delayMs = 0;    // real milliseconds before answering
    bool drop = false;  // close the connection without an answer

    static Answer json(int status, const QJsonObject &body, Headers headers = {});
    static Answer envelope(int status, bool success, const QString &message, const QJsonValue &data = QJsonValue::Undefined);
};

class TestHttpsServer : public QObject {
    Q_OBJECT
public:
    // The certificate authority and the server certificate are made in a temporary folder.
    TestHttpsServer();
    ~TestHttpsServer() override;

    QString origin() const;         // "https://127.0.0.1:PORT"
    QString caCertificateFile() const;

    // Answers for METHOD PATH (path without query) in order; the last one is repeated.
    void queue(const QByteArray &method, const QString &path, Answer answer);
    // Computed answers; take precedence over queued ones.
    void handle(const QByteArray &method, const QString &path, std::function<Answer(const RecordedRequest &)> handler);
    // Releases held answers (all, or those of one path).
    void release(const QString &path = {});
    int heldCount(const QString &path = {}) const;

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QString &path) const;
    int count(const QString &path) const { return int(requestsTo(path).size()); }
    void clearRecord() { m_requests.clear(); }

signals:
    void requestReceived();

private:
    struct Connection;
    struct Held {
        QPointer<QSslSocket> socket;
        QString path;
        Answer answer;
    };
    void onConnection();
    void onReadable(QSslSocket *socket);
    void respond(QSslSocket *socket, const RecordedRequest &request);
    void send(QSslSocket *socket, const Answer &answer);
    Answer answerFor(const RecordedRequest &request);

    QTemporaryDir m_dir;
    QString m_caFile;
    QSslServer *m_server = nullptr;
    QHash<QSslSocket *, QByteArray> m_buffers;
    QHash<QString, std::deque<Answer>> m_queued;
    QHash<QString, std::function<Answer(const RecordedRequest &)>> m_handlers;
    std::deque<Held> m_held;
    QList<RecordedRequest> m_requests;
};

// Runs the event loop until cond() holds or timeoutMs of real time passed; true if it holds.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 10000);

} // namespace norvak::test
