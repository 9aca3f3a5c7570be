/*
 * Parses multipart/form-data request bodies into named parts under MultipartLimits. boundaryOf
 * reads the boundary from Content-Type; isMultipart uses it as its test and parseMultipart as its
 * starting point. parseMultipart walks the body delimiter by delimiter, reads each part's headers
 * with headerParam and dispositionParam, and slices the part's data up to the next CRLF-prefixed
 * delimiter. multipartFingerprint parses the body again with default limits and reduces it to
 * boundary-free text, turning any parse error into an empty result.
 */
#include "multipart.h"

#include "api.h"
#include "crypto.h"

#include <QUrl>

namespace {

// Every parse failure becomes a 400 INVALID_MULTIPART; only the message varies.
ApiError formError(const QString &message = QStringLiteral("Yüklenen form okunamadı.")) {
  return api::badRequest(message, QStringLiteral("INVALID_MULTIPART"));
}

// One parameter (name="x", filename="y") of a header value such as Content-Disposition.
QByteArray headerParam(const QByteArray &value, const QByteArray &param) {
  const QList<QByteArray> pieces = value.split(';');
  // Index 0 is skipped because it holds the header's main value, such as form-data itself. Only
  // the header's side of the name is lowered, so param must be passed in lower case. For example,
  // asking NAME="doc" for name gives doc.
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    const QByteArray p = pieces[i].trimmed();
    const qsizetype eq = p.indexOf('=');
    // A piece without '=', or starting with it, is skipped. filename* never matches filename,
    // because the whole key is compared.
    if (eq <= 0 || p.left(eq).trimmed().toLower() != param) continue;
    QByteArray v = p.mid(eq + 1).trimmed();
    // Surrounding quotes are dropped and escaped quotes restored. Other backslash sequences stay
    // as written, and an unquoted value is returned as it stands.
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2).replace("\\\"", "\"");
    return v;
  }
  return {};
}

// Quoted values may themselves contain ';' (a file named "a;b.pdf"): split only outside quotes.
QByteArray dispositionParam(const QByteArray &value, const QByteArray &param) {
  QByteArray clean;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') quoted = !quoted;
    // For example, in filename="a;b.pdf" the inner ';' becomes byte 0x01 before the split and is
    // restored afterwards, so the value comes out as a;b.pdf.
    clean += (quoted && c == ';') ? '\x01' : c;
  }
  return headerParam(clean, param).replace('\x01', ';');
}

QByteArray boundaryOf(const HttpRequest &request) {
  const QByteArray type = request.header("content-type");
  // The media type is compared case-insensitively after trimming. Any other type, or a missing
  // boundary parameter, gives an empty boundary, which isMultipart reads as false.
  if (!type.trimmed().toLower().startsWith("multipart/form-data")) return {};
  return headerParam(type, "boundary");
}

}  // namespace

bool isMultipart(const HttpRequest &request) { return !boundaryOf(request).isEmpty(); }

QList<MultipartPart> parseMultipart(const HttpRequest &request, const MultipartLimits &limits) {
  const QByteArray boundary = boundaryOf(request);
  // Boundaries over 200 bytes are refused along with missing ones.
  if (boundary.isEmpty() || boundary.size() > 200) throw formError(QStringLiteral("Dosyalar çok parçalı form olarak gönderilmelidir."));
  const QByteArray &body = request.body;
  const QByteArray delimiter = "--" + boundary;
  // Every delimiter after the first is searched for together with its leading CRLF. Data that
  // contains the delimiter without a CRLF before it therefore stays inside the part.
  const QByteArray separator = "\r\n" + delimiter;
  QList<MultipartPart> parts;
  qsizetype pos = body.indexOf(delimiter);
  // The first delimiter must open the body or follow a CRLF, and any preamble before it is
  // skipped. indexOf giving −1 also fails this test.
  if (pos != 0 && !(pos > 0 && body.left(pos).endsWith("\r\n"))) throw formError();
  pos += delimiter.size();
  while (true) {
    // A delimiter is followed either by -- (the closing one; anything after it is ignored) or by
    // the CRLF that opens a part's headers.
    if (body.mid(pos, 2) == "--") break;  // closing delimiter
    if (body.mid(pos, 2) != "\r\n") throw formError();
    pos += 2;
    const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
    if (headEnd < 0) throw formError();
    // The header limit counts bytes from the part's first header line up to the blank line. The
    // part count is checked before each new part: with maxParts 64, the 65th part throws.
    if (headEnd - pos > limits.maxHeaderBytes) throw formError(QStringLiteral("Form başlıkları çok uzun."));
    if (parts.size() >= limits.maxParts) throw formError(QStringLiteral("Formda çok fazla alan var."));
    MultipartPart part;
    QByteArray disposition;
    // Lines are split on LF and trimmed, which also drops the CR. Lines without a name before a
    // colon are ignored, a repeated header keeps its last value, and content types are lowered.
    for (const QByteArray &line : body.mid(pos, headEnd - pos).split('\n')) {
      const QByteArray l = line.trimmed();
      const qsizetype colon = l.indexOf(':');
      if (colon <= 0) continue;
      const QByteArray name = l.left(colon).trimmed().toLower();
      const QByteArray value = l.mid(colon + 1).trimmed();
      if (name == "content-disposition") disposition = value;
      else if (name == "content-type") part.contentType = value.toLower();
    }
    if (!disposition.toLower().startsWith("form-data")) throw formError();
    part.name = dispositionParam(disposition, "name");
    const QByteArray extended = dispositionParam(disposition, "filename*");
    // An extended filename* value with the utf-8'' prefix wins and is percent-decoded after its
    // 7-byte prefix.
    if (extended.toLower().startsWith("utf-8''")) {
      part.fileName = QUrl::fromPercentEncoding(extended.mid(7));
      part.isFile = true;
    } else if (disposition.contains("filename=")) {
      part.fileName = QString::fromUtf8(dispositionParam(disposition, "filename"));
      part.isFile = true;
    }
    // Every part, file or field, must carry a non-empty name.
    if (part.name.isEmpty()) throw formError();
    const qsizetype dataStart = headEnd + 4;
    // The data ends where CRLF plus the delimiter begins; that CRLF belongs to the delimiter, not
    // to the data.
    const qsizetype dataEnd = body.indexOf(separator, dataStart);
    if (dataEnd < 0) throw formError();
    // Only text fields are bounded here. File sizes are left to the caller, as the header says.
    if (!part.isFile && dataEnd - dataStart > limits.maxFieldBytes) throw formError(QStringLiteral("Form alanı çok uzun."));
    part.data = body.mid(dataStart, dataEnd - dataStart);
    parts.append(std::move(part));
    // pos lands just after the delimiter, where the next round expects -- or CRLF.
    pos = dataEnd + separator.size();
  }
  return parts;
}

QByteArray multipartFingerprint(const HttpRequest &request) {
  try {
    QByteArray out;
    for (const MultipartPart &p : parseMultipart(request)) {
      // Names, file names and text values are hex-encoded, so the ':' and newline separators
      // cannot occur inside them; files are given by the hex of their SHA-256. For example, field
      // a with value 1 yields 61::31 and a newline.
      out += p.name.toHex() + ':' + p.fileName.toUtf8().toHex() + ':';
      out += p.isFile ? "sha256=" + crypto::sha256(p.data).toHex() : p.data.toHex();
      out += '\n';
    }
    return out;
  } catch (const ApiError &) {
    return {};
  }
}
