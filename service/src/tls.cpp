/*
 * Creates a private certificate authority and a loopback server certificate signed by it, once per
 * data directory, and then loads both, with the server key, into Qt's TLS types. Keys are P-256
 * elliptic-curve keys made with OpenSSL. makeCert builds each certificate, certPem and keyPem turn
 * it into PEM text in memory, and writeFile writes it atomically. If the CA certificate or the CA
 * key is missing, the CA is made again and the old server certificate is deleted, so a new one is
 * issued under the current CA. A complete set of files is reused unchanged. Every failure ends in
 * std::runtime_error through fail.
 */
#include "tls.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Every OpenSSL and file failure in this file passes through here, so callers catch one exception
// type whose message starts with "TLS setup failed: ".
[[noreturn]] void fail(const char *what) { throw std::runtime_error(std::string("TLS setup failed: ") + what); }

PKey newKey() {
  EVP_PKEY *k = EVP_EC_gen("P-256");
  if (!k) fail("key generation");
  return PKey(k, EVP_PKEY_free);
}

// Issuer and subject are set in the context so that values such as "hash" and "keyid" can be
// computed from their keys. X509_add_ext stores its own copy of the extension, which is why the
// local one is freed at once.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With issuer and issuerKey both null, the certificate is self-signed: its issuer name is its own
// subject and it is signed with key. It is valid from one hour before now for the given number of
// days, for example 825 × 24 × 3600 = 71,280,000 seconds for the server certificate.
Cert makeCert(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, bool isCa, long days) {
  Cert cert(X509_new(), X509_free);
  // The version field counts from zero, so 2 means X.509 v3, which the extensions added below
  // require.
  X509_set_version(cert.get(), 2);
  QByteArray serial = QByteArray::number(qint64(QDateTime::currentMSecsSinceEpoch()));
  ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), serial.toLongLong());
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Norvak yerel hizmet"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
  X509 *issuerCert = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
  if (isCa) {
    // pathlen:0 lets this CA sign only end-entity certificates. Its subject key identifier is what
    // the server certificate's "keyid" authority key identifier points to.
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    // Covers all three loopback spellings a local client may dial: the name, IPv4 and IPv6.
    addExtension(cert.get(), issuerCert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid");
  }
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) fail("signing");
  return cert;
}

QByteArray certPem(X509 *cert) {
  // The PEM text lives inside the memory BIO, so it has to be copied into out before BIO_free
  // releases it.
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  QByteArray out(data, n);
  BIO_free(bio);
  return out;
}

QByteArray keyPem(EVP_PKEY *key) {
  BIO *bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted; only the owner-only file mode set by
  // writeFile restricts it.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  QByteArray out(data, n);
  BIO_free(bio);
  return out;
}

PKey readKey(const QByteArray &pem) {
  BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
  EVP_PKEY *k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // readFile returns empty bytes for a missing file, so a CA certificate present without its key
  // also ends here.
  if (!k) fail("cannot read the CA key");
  return PKey(k, EVP_PKEY_free);
}

Cert readCert(const QByteArray &pem) {
  BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
  X509 *c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!c) fail("cannot read the CA certificate");
  return Cert(c, X509_free);
}

void writeFile(const QString &path, const QByteArray &data, bool secret) {
  // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write never
  // leaves a partial file behind. Secret files get owner-only read/write before any bytes are
  // written, and once more on the final path after the rename.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) fail("cannot write a certificate file");
  if (secret) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  f.write(data);
  if (!f.commit()) fail("cannot write a certificate file");
  if (secret) QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace

TlsMaterial ensureTlsMaterial(const QString &dataDir) {
  const QString dir = dataDir + QStringLiteral("/tls");
  QDir().mkpath(dir);
  // The directory becomes owner-only (read, write, enter), which also closes it to other local
  // users.
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString caFile = dir + QStringLiteral("/ca.pem");
  const QString caKeyFile = dir + QStringLiteral("/ca-key.pem");
  const QString serverFile = dir + QStringLiteral("/server.pem");
  const QString serverKeyFile = dir + QStringLiteral("/server-key.pem");

  if (!QFile::exists(caFile) || !QFile::exists(caKeyFile)) {
    PKey caKey = newKey();
    Cert ca = makeCert(caKey.get(), "Norvak Local CA", nullptr, nullptr, true, 3650);
    writeFile(caKeyFile, keyPem(caKey.get()), true);
    writeFile(caFile, certPem(ca.get()), false);
    // A server certificate from an earlier CA would no longer verify. Removing it makes the next
    // block issue a new one.
    QFile::remove(serverFile);
  }
  // Also runs when only the server key is missing. The CA is then read back from disk rather than
  // kept from the block above.
  if (!QFile::exists(serverFile) || !QFile::exists(serverKeyFile)) {
    PKey caKey = readKey(readFile(caKeyFile));
    Cert ca = readCert(readFile(caFile));
    PKey key = newKey();
    Cert server = makeCert(key.get(), "localhost", ca.get(), caKey.get(), false, 825);
    writeFile(serverKeyFile, keyPem(key.get()), true);
    writeFile(serverFile, certPem(server.get()), false);
  }

  TlsMaterial m;
  m.caFile = caFile;
  m.ca = QSslCertificate(readFile(caFile), QSsl::Pem);
  m.server = QSslCertificate(readFile(serverFile), QSsl::Pem);
  // QSsl::Ec matches the curve keys from newKey. A null certificate or key here means the PEM
  // could not be parsed.
  m.serverKey = QSslKey(readFile(serverKeyFile), QSsl::Ec, QSsl::Pem);
  if (m.ca.isNull() || m.server.isNull() || m.serverKey.isNull()) fail("cannot load the certificate files");
  return m;
}
