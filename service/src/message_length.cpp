/*
 * Measures how long a message is on each delivery channel and whether it fits. SMS text is first
 * tried as GSM-7, where each basic-alphabet character costs one septet and each extension
 * character two; the first character outside both tables switches the whole text to UCS-2, counted
 * in UTF-16 units with a surrogate pair taking two. pack turns those widths into operator parts,
 * check turns them into one channel's JSON verdict, and requireWithinLimits applies check to the
 * text that outgoingText builds for each channel.
 */
#include "message_length.h"

#include "api.h"

#include <QJsonValue>

namespace lengths {

namespace {

// The GSM 03.38 default alphabet (without the escape) and its extension table.
const QString &gsmBasic() {
  static const QString s = QStringLiteral(
      "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿"
      "abcdefghijklmnopqrstuvwxyzäöñüà");
  return s;
}
const QString &gsmExtension() {
  static const QString s = QStringLiteral("\f^{}\\[~]|€");
  return s;
}

// Parts of a message made of items of the given widths, none split across two parts.
int pack(const QList<int> &widths, int single, int perPart) {
  // Everything is first tested against the single-part size; only longer messages are split, using
  // the smaller per-part size. For GSM-7, 160 basic characters make one part and 161 make two (153
  // + 8).
  int total = 0;
  for (int w : widths) total += w;
  if (total <= single) return 1;
  int parts = 1, used = 0;
  for (int w : widths) {
    // An item that would overflow the current part starts the next one. A two-septet extension
    // character arriving at septet 153 therefore moves whole into the next part.
    if (used + w > perPart) {
      ++parts;
      used = 0;
    }
    used += w;
  }
  return parts;
}

// A valid surrogate pair counts as one code point, and a lone surrogate also counts as one. For
// example, a followed by an emoji is three UTF-16 units and gives 2.
int codePoints(const QString &text) {
  int n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ++n;
  }
  return n;
}

}  // namespace

SmsParts smsParts(const QString &text) {
  SmsParts p;
  QList<int> septets;
  for (const QChar c : text) {
    if (gsmBasic().contains(c)) septets << 1;
    else if (gsmExtension().contains(c)) septets << 2;
    else {
      // The first character outside both tables decides UCS-2 for the whole text, and the septet
      // list is dropped.
      p.gsm7 = false;
      break;
    }
  }
  if (p.gsm7) {
    for (int w : septets) p.units += w;
    p.segments = pack(septets, 160, 153);
    return p;
  }
  QList<int> units;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    // A surrogate pair becomes one item of width 2, so pack never splits it across parts. For
    // example, 71 BMP characters give 2 parts (67 + 4).
    units << (pair ? 2 : 1);
    if (pair) ++i;
  }
  p.units = int(text.size());
  p.segments = pack(units, 70, 67);
  return p;
}

QJsonObject check(const QString &channel, const QString &text) {
  // length counts code points, so the WhatsApp and e-mail limits treat an emoji as one character,
  // while SMS is judged by its own units.
  const int length = codePoints(text);
  QJsonValue segments = QJsonValue::Null, encoding = QJsonValue::Null;
  int maxLength = kEmailMaxChars;
  bool within = true;
  if (channel == QLatin1String("SMS")) {
    const SmsParts p = smsParts(text);
    segments = p.segments;
    encoding = p.gsm7 ? QStringLiteral("GSM7") : QStringLiteral("UCS2");
    // The longest text six parts hold in this encoding.
    maxLength = kSmsMaxParts * (p.gsm7 ? 153 : 67);
    within = p.segments <= kSmsMaxParts;
  } else if (channel == QLatin1String("WHATSAPP")) {
    maxLength = kWhatsappMaxChars;
    within = length <= maxLength;
  } else {
    within = length <= maxLength;
  }
  return QJsonObject{{"channel", channel},       {"length", length},         {"maxLength", maxLength},
                     {"segments", segments},     {"encoding", encoding},     {"withinLimit", within},
                     {"message", within ? QJsonValue(QJsonValue::Null) : QJsonValue(kTooLongMessage)}};
}

QJsonArray checks(const QStringList &channels, const QString &text) {
  QJsonArray out;
  for (const QString &ch : channels) out.append(check(ch, text));
  return out;
}

QString outgoingText(const QString &channel, const QString &title, const QString &body) {
  // For example, title T and body B give T, a newline, then B on SMS and WhatsApp, and B alone on
  // e-mail.
  return channel == QLatin1String("EMAIL") ? body : title + QStringLiteral("\n") + body;
}

void requireWithinLimits(const QStringList &channels, const QString &title, const QString &body) {
  // The first channel over its limit throws. Each channel is checked on its own outgoing text, not
  // on the body alone.
  for (const QString &ch : channels)
    if (!check(ch, outgoingText(ch, title, body)).value("withinLimit").toBool())
      throw api::badRequest(kTooLongMessage, QStringLiteral("MESSAGE_TOO_LONG"));
}

}  // namespace lengths
