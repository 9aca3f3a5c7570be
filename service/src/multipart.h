// multipart/form-data bodies of uploads, read under limits: a bounded number of parts and of
// header bytes per part, text fields of bounded size. File sizes are the caller's to check,
// since they depend on the kind of file.
#pragma once

#include "http.h"

#include <QList>

struct MultipartPart {
  QByteArray name;
  QString fileName;       // as the client sent it; never used as a path
  QByteArray contentType;
  QByteArray data;
  bool isFile = false;
};

struct MultipartLimits {
  int maxParts = 64;
  int maxHeaderBytes = 8 * 1024;
  qint64 maxFieldBytes = 256 * 1024;  // a text field (not a file)
};

bool isMultipart(const HttpRequest &request);
// Throws ApiError 400 with a Turkish message when the body is not a readable form or breaks a limit.
QList<MultipartPart> parseMultipart(const HttpRequest &request, const MultipartLimits &limits = {});
// What a form says, independent of the boundary the client happened to choose: every part's
// name, file name and value, files by their SHA-256. Empty when the body is not a readable form.
QByteArray multipartFingerprint(const HttpRequest &request);
