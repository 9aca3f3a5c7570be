// The service's own local certificate authority and loopback server certificate, created at first
// start in <data>/tls/ (private keys with mode 0600) and reused afterwards.
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

struct TlsMaterial {
  QSslCertificate ca;
  QSslCertificate server;
  QSslKey serverKey;
  QString caFile;  // <data>/tls/ca.pem
};

// Throws std::runtime_error when the material cannot be created or read.
TlsMaterial ensureTlsMaterial(const QString &dataDir);
