// Build step: writes the demo documents of the seed as real PDFs (Turkish court texts) and a scanned
// page as a PNG, so that the service reads them back through the same text extraction (and OCR) as
// uploads. The font is embedded, and it has the Turkish letters, so the text layer comes back as written.
//   norvak-make-seed-pdfs SEED-DOCUMENTS.json FONT.ttf OUT-DIR
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextStream>

namespace {

bool writePdf(const QString &path, const QString &family, const QJsonArray &lines) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(150);
  writer.setTitle(lines.first().toString());
  writer.setCreator(QStringLiteral("Norvak demo"));
  QPainter painter(&writer);
  if (!painter.isActive()) return false;
  QFont font(family, 11);
  painter.setFont(font);
  const int width = writer.width() - 200;
  int y = 150;
  for (const QJsonValue &v : lines) {
    const QRect box = painter.boundingRect(QRect(100, y, width, 2000), Qt::TextWordWrap, v.toString());
    painter.drawText(box, Qt::TextWordWrap, v.toString());
    y = box.bottom() + 30;
  }
  return painter.end();
}

// A page as a scanner would deliver it: black text on white, no text layer (as a PNG, or a PDF of that picture).
bool writeScan(const QString &path, const QString &family, const QJsonArray &lines) {
  QImage image(1240, 900, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  painter.setFont(QFont(family, 16));
  int y = 60;
  for (const QJsonValue &v : lines) {
    const QRect box = painter.boundingRect(QRect(60, y, 1120, 400), Qt::TextWordWrap, v.toString());
    painter.drawText(box, Qt::TextWordWrap, v.toString());
    y = box.bottom() + 24;
  }
  painter.end();
  if (!path.endsWith(QLatin1String(".pdf"))) return image.save(path, "PNG");
  // A scanned PDF: the page is only a picture, without a text layer.
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(150);
  QPainter page(&writer);
  if (!page.isActive()) return false;
  page.drawImage(QRect(0, 0, writer.width(), writer.width() * image.height() / image.width()), image);
  return page.end();
}

}  // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  QTextStream err(stderr);
  const QStringList args = app.arguments();
  if (args.size() != 4) {
    err << "usage: norvak-make-seed-pdfs SEED-DOCUMENTS.json FONT.ttf OUT-DIR\n";
    return 2;
  }
  QFile in(args[1]);
  if (!in.open(QIODevice::ReadOnly)) {
    err << "cannot read " << args[1] << "\n";
    return 1;
  }
  const QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
  const int fontId = QFontDatabase::addApplicationFont(args[2]);
  if (fontId < 0) {
    err << "cannot load the font " << args[2] << "\n";
    return 1;
  }
  const QString family = QFontDatabase::applicationFontFamilies(fontId).value(0);
  QDir().mkpath(args[3]);
  for (const char *group : {"documents", "intake", "uyap"}) {
    for (const QJsonValue &v : seed.value(group).toArray()) {
      const QJsonObject d = v.toObject();
      const QString out = QDir(args[3]).filePath(d.value("file").toString());
      if (!writePdf(out, family, d.value("lines").toArray())) {
        err << "cannot write " << out << "\n";
        return 1;
      }
    }
  }
  QJsonArray scans = seed.value("images").toArray();
  for (const QJsonValue &v : seed.value("scans").toArray()) scans.append(v);
  for (const QJsonValue &v : scans) {
    const QJsonObject d = v.toObject();
    const QString out = QDir(args[3]).filePath(d.value("file").toString());
    if (!writeScan(out, family, d.value("lines").toArray())) {
      err << "cannot write " << out << "\n";
      return 1;
    }
  }
  return 0;
}
