#pragma once
// Turkish casing (I/ı and İ/i are separate letters) and the folding search boxes compare with.
#include <QString>
#include <QStringList>

namespace norvak::core {

QString turkishLower(const QString &text); // "IŞIK İZMİR" → "ışık izmir"
QString turkishUpper(const QString &text); // "ışık izmir" → "IŞIK İZMİR"

// Lower-cased by Turkish rules, diacritics removed and "ı" read as "i": "Çağrı Işık" → "cagri isik".
QString foldForSearch(const QString &text);

// Whether every word of the query occurs (folded) in one of the fields; an empty query matches.
bool matchesSearch(const QString &query, const QStringList &fields);

} // namespace norvak::core
