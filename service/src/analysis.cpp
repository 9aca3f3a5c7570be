/*
 * Turns stored uploads into plain text and derives from that text a summary, a document type, a
 * title, a client notification draft and the file numbers, courts, parties, e-mails and phones it
 * names. extractText picks a reader by FileKind: the PDF text layer through poppler, falling back
 * to tesseract OCR on rendered pages, the XML member of the zip for DOCX and UDF, or tesseract
 * directly for images. Each reader returns an Extraction whose ok and errorMessage carry the
 * outcome, and its text passes through collapseSpaces. The rule-based functions only read the text
 * they are given and share nothing but function-local static patterns and word lists.
 */
#include "analysis.h"

#include "api.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

namespace analysis {

namespace {

// Decompressed XML larger than this is not read (a small zip can expand enormously).
constexpr zip_uint64_t kMaxXmlBytes = 32 * 1024 * 1024;
// A scan is read only up to its tenth page; later pages add no text.
constexpr int kMaxOcrPages = 10;
// Two minutes per tesseract run, so a ten-page scan may wait up to twenty minutes in total.
constexpr int kOcrTimeoutMs = 120000;

// Plain toLower would turn 'I' into 'i'; in Turkish 'I' lowers to dotless 'ı' and 'İ' to 'i', so
// "İZMİR" becomes "izmir" after its first letter is kept.
QChar turkishLower(QChar c) {
  if (c == u'I') return u'ı';
  if (c == u'İ') return u'i';
  return c.toLower();
}

// "İZMİR 11. TÜKETİCİ MAHKEMESİ" → "İzmir 11. Tüketici Mahkemesi"; text already in mixed case stays.
QString titleCaseIfShouting(const QString &text) {
  // A single lower-case letter anywhere marks the text as already cased, and it is returned
  // untouched.
  bool hasLower = false;
  for (const QChar c : text) hasLower = hasLower || c.isLower();
  if (hasLower) return text;
  QString out;
  bool start = true;
  // The first character and each one after whitespace keep their case; digits and dots pass
  // through unchanged, so "11." stays "11.".
  for (const QChar c : text) {
    out += start ? c : turkishLower(c);
    start = c.isSpace();
  }
  return out;
}

QString collapseSpaces(const QString &text) {
  // Each line is simplified (runs of whitespace become one space, ends trimmed) and blank lines
  // dropped: "  a   b \n\n c" becomes "a b\nc".
  QStringList lines;
  for (const QString &line : text.split(u'\n')) {
    const QString l = line.simplified();
    if (!l.isEmpty()) lines << l;
  }
  return lines.join(u'\n');
}

// Runs the OCR program on one of our own stored files with fixed arguments.
Extraction ocrImage(const QString &imagePath) {
  Extraction out;
  // The method is set before any failure, so error results also report OCR.
  out.method = QStringLiteral("OCR");
  QProcess tesseract;
  tesseract.setProgram(QStringLiteral("tesseract"));
  // Arguments are the image path, "stdout" so the text arrives on standard output, and the Turkish
  // language data.
  tesseract.setArguments({imagePath, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("tur")});
  // Analyses already run side by side; one thread each keeps them from crowding the machine.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  tesseract.setProcessEnvironment(environment);
  tesseract.start();
  // Failing to start within ten seconds is reported as the OCR component being absent.
  if (!tesseract.waitForStarted(10000)) {
    out.errorMessage = QStringLiteral("Görsel metne çevrilemedi: OCR bileşeni bulunamadı.");
    return out;
  }
  if (!tesseract.waitForFinished(kOcrTimeoutMs)) {
    // The process is killed and briefly awaited so it does not outlive the request.
    tesseract.kill();
    tesseract.waitForFinished(2000);
    out.errorMessage = QStringLiteral("Görsel metne çevrilemedi: işlem zaman aşımına uğradı.");
    return out;
  }
  // A crash and a non-zero exit code are both reported as an unreadable image.
  if (tesseract.exitStatus() != QProcess::NormalExit || tesseract.exitCode() != 0) {
    out.errorMessage = QStringLiteral("Görsel okunamadı. Dosya bozuk olabilir.");
    return out;
  }
  out.text = collapseSpaces(QString::fromUtf8(tesseract.readAllStandardOutput()));
  out.ok = true;
  return out;
}

// Damaged uploads are expected; the reader's own complaints would only fill the service's error output.
void quietPdfReader() {
  // A function-local static is initialised once even under concurrent calls, so the silent error
  // handler is installed a single time.
  static const bool once = [] {
    poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr);
    return true;
  }();
  Q_UNUSED(once);
}

Extraction extractPdf(const QString &path) {
  quietPdfReader();
  Extraction out;
  out.method = QStringLiteral("TEXT_LAYER");
  // encodeName gives the path in the file system's byte encoding, which poppler expects.
  const QByteArray encoded = QFile::encodeName(path);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(encoded.toStdString()));
  if (!doc) {
    out.errorMessage = QStringLiteral("PDF dosyası okunamadı. Dosya bozuk veya eksik olabilir.");
    return out;
  }
  // Password-locked documents are refused before any page is read.
  if (doc->is_locked()) {
    out.errorMessage = QStringLiteral("PDF dosyası parola korumalı; parolasız bir kopyasını yükleyin.");
    return out;
  }
  QStringList pages;
  const int count = doc->pages();
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // Pages poppler cannot create are skipped rather than failing the document.
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    pages << QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
  }
  out.text = collapseSpaces(pages.join(u'\n'));
  // A zero-page PDF also counts as ok here; extractText then turns its empty text into a failure.
  if (!out.text.isEmpty() || count == 0) {
    out.ok = true;
    return out;
  }
  // A scan: render the first pages and read them by OCR.
  QTemporaryDir tmp;
  // The temporary directory and the PNG pages rendered into it are removed when tmp goes out of
  // scope.
  if (!tmp.isValid()) {
    out.errorMessage = QStringLiteral("Taranmış PDF okunamadı.");
    return out;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  QStringList texts;
  for (int i = 0; i < count && i < kMaxOcrPages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    // Pages are rendered at 200 dpi in both directions.
    const poppler::image image = renderer.render_page(page.get(), 200, 200);
    const QString file = tmp.filePath(QStringLiteral("page-%1.png").arg(i));
    // A page that fails to render or save is skipped silently; if every page is skipped the text
    // stays empty and extractText reports no readable text.
    if (!image.is_valid() || !image.save(QFile::encodeName(file).toStdString(), "png")) continue;
    const Extraction page_ = ocrImage(file);
    // One failing OCR run aborts the whole document with that page's error.
    if (!page_.ok) return page_;
    texts << page_.text;
  }
  out.method = QStringLiteral("OCR");
  out.text = collapseSpaces(texts.join(u'\n'));
  out.ok = true;
  return out;
}

// One member of a zip archive, bounded in size; nullopt when missing or too large.
std::optional<QByteArray> zipMember(const QString &path, const char *name, QString *error) {
  // On any failure *error is set and nullopt returned; the caller passes its own errorMessage so
  // the text reaches the user directly.
  int code = 0;
  zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
  if (!archive) {
    *error = QStringLiteral("Belge arşivi açılamadı. Dosya bozuk olabilir.");
    return std::nullopt;
  }
  std::optional<QByteArray> out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The uncompressed size must be known and at most 32 MiB before anything is allocated, so a
  // small archive cannot force a huge buffer.
  if (zip_stat(archive, name, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size <= kMaxXmlBytes) {
    if (zip_file_t *f = zip_fopen(archive, name, 0)) {
      QByteArray data(qsizetype(st.size), Qt::Uninitialized);
      const zip_int64_t n = zip_fread(f, data.data(), st.size);
      zip_fclose(f);
      // A short read leaves out empty, and the member is treated as missing.
      if (n == zip_int64_t(st.size)) out = data;
    }
  }
  // zip_discard closes the archive without writing; it was opened read-only.
  zip_discard(archive);
  // Missing, oversized and short-read members all share this one message.
  if (!out) *error = QStringLiteral("Belgenin içeriği bulunamadı. Dosya bozuk olabilir.");
  return out;
}

Extraction extractDocx(const QString &path) {
  Extraction out;
  out.method = QStringLiteral("DOCX_XML");
  const auto xml = zipMember(path, "word/document.xml", &out.errorMessage);
  if (!xml) return out;
  QXmlStreamReader reader(*xml);
  QString text;
  // Names are local names, so "w:t" matches "t"; text runs are concatenated, tabs become spaces,
  // breaks and paragraph ends become newlines.
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      // readElementText consumes the run up to its end tag, so its text is not seen again.
      if (reader.name() == QLatin1String("t")) text += reader.readElementText();
      else if (reader.name() == QLatin1String("tab")) text += u' ';
      else if (reader.name() == QLatin1String("br")) text += u'\n';
    } else if (reader.isEndElement() && reader.name() == QLatin1String("p")) {
      text += u'\n';
    }
  }
  // Malformed XML fails the whole document, even if some text was already gathered.
  if (reader.hasError()) {
    out.errorMessage = QStringLiteral("DOCX belgesi okunamadı. Dosya bozuk olabilir.");
    return out;
  }
  out.text = collapseSpaces(text);
  out.ok = true;
  return out;
}

// UYAP document format: a zip whose content.xml keeps the text in its <content> element.
Extraction extractUdf(const QString &path) {
  Extraction out;
  out.method = QStringLiteral("UDF_XML");
  const auto xml = zipMember(path, "content.xml", &out.errorMessage);
  if (!xml) return out;
  QXmlStreamReader reader(*xml);
  QString content, all;
  while (!reader.atEnd()) {
    reader.readNext();
    // readElementText with IncludeChildElements swallows the children, so text inside <content>
    // never also lands in the fallback.
    if (reader.isStartElement() && reader.name() == QLatin1String("content")) {
      content += reader.readElementText(QXmlStreamReader::IncludeChildElements);
      content += u'\n';
    } else if (reader.isCharacters()) {
      all += reader.text();
      all += u'\n';
    }
  }
  if (reader.hasError()) {
    out.errorMessage = QStringLiteral("UDF belgesi okunamadı. Dosya bozuk olabilir.");
    return out;
  }
  // When <content> held nothing but whitespace, every character node of the document is used
  // instead.
  out.text = collapseSpaces(content.trimmed().isEmpty() ? all : content);
  out.ok = true;
  return out;
}

// A line without lower-case letters ("İZMİR 11. TÜKETİCİ MAHKEMESİ") or a labelled line
// ("DAVACI : Ayşe Yılmaz", "ESAS NO : 2025/1 Esas") is a heading, not prose.
bool isHeadingLine(const QString &line) {
  // The label pattern is upper-case letters, spaces or dots from the line start up to a colon; a
  // date line such as "12.03.2025" has no lower-case letter and is also a heading.
  static const QRegularExpression label(QStringLiteral("^[\\p{Lu}\\s.]+:"), QRegularExpression::UseUnicodePropertiesOption);
  bool lower = false;
  for (const QChar c : line) lower = lower || c.isLower();
  return !lower || label.match(line).hasMatch();
}

QStringList sentencesOf(const QString &text) {
  // Lines of a page wrap inside sentences: prose lines are joined back into paragraphs first.
  QStringList paragraphs;
  QString current;
  // A prose line is appended to the open paragraph; the paragraph closes when a line ends in ".",
  // "!" or "?", or a blank or heading line arrives, and headings themselves are dropped.
  for (const QString &raw : text.split(u'\n')) {
    const QString line = raw.simplified();
    if (line.isEmpty() || isHeadingLine(line)) {
      if (!current.isEmpty()) paragraphs << current;
      current.clear();
      continue;
    }
    current = current.isEmpty() ? line : current + u' ' + line;
    if (line.endsWith(u'.') || line.endsWith(u'!') || line.endsWith(u'?')) {
      paragraphs << current;
      current.clear();
    }
  }
  if (!current.isEmpty()) paragraphs << current;
  // A full stop ends a sentence when a space and an upper-case letter follow; "1. Asliye" stays
  // whole because a digit precedes its full stop.
  static const QRegularExpression end(QStringLiteral("(?<=[^\\d\\s][.!?])\\s+(?=\\p{Lu})"), QRegularExpression::UseUnicodePropertiesOption);
  // The split requires the character before the punctuation to be neither digit nor space:
  // "Mahkemesi. Davacı" splits, "1. Asliye" does not.
  QStringList out;
  for (const QString &paragraph : paragraphs) {
    for (const QString &piece : paragraph.split(end)) {
      const QString sentence = piece.simplified();
      // Pieces shorter than 25 or longer than 600 characters are left out of the sentences.
      if (sentence.size() >= 25 && sentence.size() <= 600) out << sentence;
    }
  }
  return out;
}

}  // namespace

// No dot gives an empty extension, as does a trailing dot; "a.b.PDF " gives "pdf".
QString extensionOf(const QString &fileName) {
  const qsizetype dot = fileName.lastIndexOf(u'.');
  if (dot < 0) return {};
  QString ext = fileName.mid(dot + 1).trimmed();
  for (QChar &c : ext)
    if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
  return ext;
}

bool isImageExtension(const QString &e) {
  return e == QLatin1String("png") || e == QLatin1String("jpg") || e == QLatin1String("jpeg") || e == QLatin1String("gif") ||
         e == QLatin1String("webp");
}

FileKind kindForExtension(const QString &e) {
  if (e == QLatin1String("pdf")) return FileKind::Pdf;
  if (e == QLatin1String("docx")) return FileKind::Docx;
  if (e == QLatin1String("udf")) return FileKind::Udf;
  if (isImageExtension(e)) return FileKind::Image;
  return FileKind::Unknown;
}

QString typeLabelForKind(FileKind kind) {
  switch (kind) {
    case FileKind::Pdf: return QStringLiteral("PDF");
    case FileKind::Docx: return QStringLiteral("DOCX");
    case FileKind::Udf: return QStringLiteral("UDF");
    case FileKind::Image: return QStringLiteral("IMAGE");
    case FileKind::Unknown: break;
  }
  return QStringLiteral("OTHER");
}

// Compares the leading bytes with each format's fixed signature; WEBP also needs twelve bytes and
// a second marker at offset 8. DOCX and UDF share the zip signature, so only their readers tell
// them apart. Unknown extensions never match.
bool signatureMatches(const QString &e, const QByteArray &head) {
  if (e == QLatin1String("pdf")) return head.startsWith("%PDF-");
  if (e == QLatin1String("png")) return head.startsWith("\x89PNG\r\n\x1a\n");
  if (e == QLatin1String("jpg") || e == QLatin1String("jpeg")) return head.startsWith("\xFF\xD8\xFF");
  if (e == QLatin1String("gif")) return head.startsWith("GIF87a") || head.startsWith("GIF89a");
  if (e == QLatin1String("webp")) return head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
  if (e == QLatin1String("docx") || e == QLatin1String("udf")) return head.startsWith("PK\x03\x04");
  return false;
}

Extraction extractText(const QString &path, FileKind kind) {
  Extraction out;
  switch (kind) {
    case FileKind::Pdf: out = extractPdf(path); break;
    case FileKind::Docx: out = extractDocx(path); break;
    case FileKind::Udf: out = extractUdf(path); break;
    case FileKind::Image: out = ocrImage(path); break;
    case FileKind::Unknown: out.errorMessage = QStringLiteral("Bu belge türü desteklenmiyor."); break;
  }
  // PDF text comes back with typographic ligatures ("ﬂ" for "fl"); compatibility forms are folded so
  // that the text reads and searches as typed.
  if (out.ok) out.text = out.text.normalized(QString::NormalizationForm_KC);
  // Text that is empty or only whitespace becomes a failure, which covers zero-page PDFs and scans
  // whose pages all failed to render.
  if (out.ok && out.text.trimmed().isEmpty()) {
    out.ok = false;
    out.errorMessage = QStringLiteral("Belgede okunabilir metin bulunamadı.");
  }
  return out;
}

QString extractiveSummary(const QString &text) {
  static const QStringList weighty{"karar", "hüküm", "hükmedil", "kabulüne", "reddine", "duruşma", "ertelen", "tebliğ",
                                   "bilirkişi", "istinaf", "temyiz", "süre", "tarih", "esas", "dava", "talep"};
  const QStringList sentences = sentencesOf(text);
  // With no usable sentence, the first 400 characters of the simplified text stand in as the
  // summary.
  if (sentences.isEmpty()) return text.simplified().left(400);
  QList<QPair<int, int>> scored;  // score, index
  for (int i = 0; i < sentences.size(); ++i) {
    const QString lower = sentences[i].toLower();
    int score = 0;
    for (const QString &w : weighty)
      if (lower.contains(w)) score += 2;
    if (i == 0) score += 1;  // the opening usually says what the document is
    static const QRegularExpression date(QStringLiteral("\\b\\d{1,2}[./]\\d{1,2}[./]\\d{4}\\b"));
    if (date.match(sentences[i]).hasMatch()) score += 2;
    scored.append({score, i});
  }
  // The stable sort keeps earlier sentences ahead among equal scores: scores [3,4,0,4] give order
  // 1, 3, 0.
  std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  QList<int> chosen;
  for (int k = 0; k < scored.size() && chosen.size() < 3; ++k) chosen << scored[k].second;
  // The chosen indices return to document order, so that example prints sentences 0, 1 and 3.
  std::sort(chosen.begin(), chosen.end());
  QStringList out;
  for (int i : chosen) out << sentences[i];
  return out.join(u' ');
}

QString detectDocumentType(const QString &text) {
  // Compared without case and diacritics: court headings are often written in capitals.
  const QString t = api::searchFold(text);
  const std::pair<const char *, const char *> rules[] = {
      {"gerekceli karar", "REASONED_DECISION"}, {"durusma tutanagi", "HEARING_MINUTES"}, {"tensip", "PRELIMINARY_ORDER"},
      {"bilirkisi rapor", "EXPERT_REPORT"},     {"ara karar", "INTERIM_DECISION"},       {"kisa karar", "SHORT_DECISION"},
      {"istinaf", "APPEAL_DECISION"},           {"yargitay", "SUPREME_COURT_DECISION"},  {"muzekkere", "OFFICIAL_WRIT"},
      {"vekaletname", "POWER_OF_ATTORNEY"},     {"dilekce", "PETITION"},                  {"kesin sure", "DEADLINE_NOTICE"}};
  // Rules are tried in order and the first match wins, so a decision that mentions "dilekce" is
  // still REASONED_DECISION.
  for (const auto &[word, type] : rules)
    if (t.contains(QLatin1String(word))) return QString::fromLatin1(type);
  return QStringLiteral("OTHER");
}

QString automaticTitle(const QString &type, const QString &text) {
  static const QHash<QString, QString> labels{
      {"REASONED_DECISION", "Gerekçeli karar"}, {"HEARING_MINUTES", "Duruşma tutanağı"}, {"PRELIMINARY_ORDER", "Tensip zaptı"},
      {"EXPERT_REPORT", "Bilirkişi raporu"},    {"INTERIM_DECISION", "Ara karar"},        {"SHORT_DECISION", "Kısa karar"},
      {"APPEAL_DECISION", "İstinaf kararı"},     {"SUPREME_COURT_DECISION", "Üst mahkeme kararı"}, {"OFFICIAL_WRIT", "Müzekkere"},
      {"POWER_OF_ATTORNEY", "Vekaletname"},      {"PETITION", "Dilekçe"},                  {"DEADLINE_NOTICE", "Süre bildirimi"}};
  // A known type gives its fixed label; OTHER and unknown types fall through to the text.
  if (labels.contains(type)) return labels.value(type);
  for (const QString &line : text.split(u'\n')) {
    const QString l = line.simplified();
    // The first line of at least 8 characters becomes the title, title-cased if all capitals and
    // cut to 120 characters; none gives an empty title.
    if (l.size() >= 8) return titleCaseIfShouting(l).left(120);
  }
  return {};
}

Draft draftClientNotification(const QString &documentTitle, const QString &summary, const QString &caseNumber, const QString &court) {
  Draft d;
  // With a case number, the intro reads "<number> esas sayılı dosyanızda yeni bir belge eklendi",
  // then the court in parentheses if given, then ": <title>.".
  const QString where = caseNumber.isEmpty() ? QString() : QStringLiteral("%1 esas sayılı dosyanızda").arg(caseNumber);
  d.title = caseNumber.isEmpty() ? QStringLiteral("Dosyanızla ilgili yeni belge") : QStringLiteral("%1 dosyanızda yeni belge").arg(caseNumber);
  QStringList body;
  body << QStringLiteral("Sayın müvekkilimiz,");
  QString intro = where.isEmpty() ? QStringLiteral("Dosyanıza yeni bir belge eklendi") : where + QStringLiteral(" yeni bir belge eklendi");
  if (!court.isEmpty()) intro += QStringLiteral(" (%1)").arg(court);
  intro += QStringLiteral(": %1.").arg(documentTitle);
  body << intro;
  if (!summary.isEmpty()) body << QStringLiteral("Belgeden öne çıkan bölüm: %1").arg(summary);
  body << QStringLiteral("Sorularınız için büromuzla iletişime geçebilirsiniz.");
  // Paragraphs are separated by a blank line; the summary paragraph is omitted when the summary is
  // empty.
  d.body = body.join(QStringLiteral("\n\n"));
  return d;
}

QString fileNumberKey(const QString &caseNumber) {
  static const QRegularExpression e(QStringLiteral("(\\d{4})\\s*/\\s*(\\d{1,7})"));
  const auto m = e.match(caseNumber);
  if (!m.hasMatch()) return {};
  // Only the first match counts; the serial is parsed as a number to drop leading zeros, so "2024
  // / 0123 E." gives "2024/123".
  return m.captured(1) + u'/' + QString::number(m.captured(2).toLongLong());
}

Detected detect(const QString &text) {
  Detected d;
  static const QRegularExpression number(QStringLiteral("(\\d{4})\\s*/\\s*(\\d{1,7})\\s*(?:Esas|E\\.|E\\b)"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression labelledNumber(QStringLiteral("Esas\\s*(?:No|Numarası)?\\s*:?\\s*(\\d{4})\\s*/\\s*(\\d{1,7})"),
                                                 QRegularExpression::CaseInsensitiveOption);
  // Both patterns feed one list with the same "YYYY/n E." form, so a number found by both appears
  // once.
  for (const QRegularExpression *e : {&number, &labelledNumber}) {
    for (auto it = e->globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      const QString n = QStringLiteral("%1/%2 E.").arg(m.captured(1)).arg(m.captured(2).toLongLong());
      if (!d.caseNumbers.contains(n)) d.caseNumbers << n;
    }
  }
  static const QRegularExpression court(
      QStringLiteral("((?:\\p{Lu}[\\p{Ll}\\p{Lu}]+[ \\t]+){1,2}(?:\\d{1,3}\\.[ \\t]*)?(?:\\p{Lu}[\\p{Ll}\\p{Lu}]+[ \\t]+){0,4}(?:Mahkemesi|MAHKEMESİ|Dairesi|DAİRESİ))"),
      QRegularExpression::UseUnicodePropertiesOption);
  // The court pattern allows one or two capitalised words, an optional "n.", up to four more words
  // and a final Mahkemesi or Dairesi, all within one line.
  for (auto it = court.globalMatch(text); it.hasNext();) {
    QString c = it.next().captured(1).simplified();
    // The court is "<city> <n>. <kind> Mahkemesi"; a heading word before it ("T.C.", "DAVA") is dropped.
    static const QStringList headingWords{"T.C.", "TC", "DAVA", "KARAR", "GEREKÇELİ", "Sayın"};
    QStringList words = c.split(u' ');
    while (words.size() > 2 && headingWords.contains(words.first())) words.removeFirst();
    c = titleCaseIfShouting(words.join(u' '));
    if (!d.courts.contains(c)) d.courts << c;
  }
  static const QRegularExpression email(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"));
  // Mobile numbers starting with 5 and ten digits long, with an optional +90, 90 or 0 prefix and
  // spaces or dashes; "0555 123 45 67" becomes "+905551234567".
  static const QRegularExpression phone(QStringLiteral("(?:\\+?90[\\s-]?|0)?\\(?(5\\d{2})\\)?[\\s-]?(\\d{3})[\\s-]?(\\d{2})[\\s-]?(\\d{2})\\b"));
  auto phoneOf = [](const QString &s) {
    const auto m = phone.match(s);
    return m.hasMatch() ? QStringLiteral("+90") + m.captured(1) + m.captured(2) + m.captured(3) + m.captured(4) : QString();
  };
  for (auto it = email.globalMatch(text); it.hasNext();) {
    const QString e = it.next().captured(0).toLower();
    if (!d.emails.contains(e)) d.emails << e;
  }
  for (auto it = phone.globalMatch(text); it.hasNext();) {
    // The matched text is matched again so phoneOf can rebuild the number from its groups.
    const QString p = phoneOf(it.next().captured(0));
    if (!p.isEmpty() && !d.phones.contains(p)) d.phones << p;
  }
  // "DAVACI : Ayşe Yılmaz (ayse@x.example, 0555 123 45 67)" and the like, one party per line.
  static const QRegularExpression partyLine(
      QStringLiteral("^\\s*(DAVACI|DAVALI|DAVACILAR|DAVALILAR|ALACAKLI|BORÇLU|KATILAN|SANIK|MÜŞTEKİ|BAŞVURAN|KARŞI TARAF)\\s*:\\s*(.+)$"),
      QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption);
  for (auto it = partyLine.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    QString role = m.captured(1);
    // Plural roles lose their last three letters, "DAVACILAR" becoming "DAVACI"; "KARŞI TARAF" is
    // unchanged.
    if (role.endsWith(QLatin1String("LAR")) || role.endsWith(QLatin1String("LER"))) role.chop(3);
    const QString rest = m.captured(2);
    Party p;
    p.role = role;
    QString name = rest;
    // The name ends at a comma, parenthesis, semicolon, spaced dash, double space, "Vekili" or
    // "Adres"; a cut at position 0 is ignored so the whole rest is kept.
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[,(;]|\\s-\\s|\\s{2,}|\\bVekili\\b|\\bAdres")));
    if (cut > 0) name = name.left(cut);
    p.name = name.simplified();
    // E-mail and phone are taken from the whole rest of the line, not only from the cut name.
    if (const auto em = email.match(rest); em.hasMatch()) p.email = em.captured(0).toLower();
    p.phone = phoneOf(rest);
    // Names shorter than 3 or longer than 150 characters are dropped.
    if (p.name.size() >= 3 && p.name.size() <= 150) d.parties << p;
  }
  return d;
}

}  // namespace analysis
