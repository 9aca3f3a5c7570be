/*
 * Maps service codes to Turkish display labels through fixed hash tables, each built once on first
 * use. Each lookup treats its key in its own way. Language and channel codes must match exactly
 * and fall back to the code itself. Access levels also match exactly but fall back to a fixed
 * label. Audit actions and statuses are trimmed and upper-cased first. statusLabel and
 * hasStatusLabel share one status table, so both agree on which codes are known.
 */
#include "labels.h"

#include <QHash>

namespace norvak::core {

namespace {

using Table = QHash<QString, QString>;

// Keys are read as Latin-1 codes and labels are decoded as UTF-8, so letters such as "ş" and
// Cyrillic text survive. A repeated key would keep its last label, because insert replaces.
Table table(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    Table t;
    for (const auto &[key, label] : entries)
        t.insert(QString::fromLatin1(key), QString::fromUtf8(label));
    return t;
}

const Table &statusTable()
{
    // A function-local static, built on the first call. Several codes share one label: INACTIVE
    // and PASSIVE do, and so do CANCELED, CANCELLED and REVOKED.
    static const Table t = table({
        {"ACTIVE", "Aktif"},
        {"INACTIVE", "Pasif"},
        {"PASSIVE", "Pasif"},
        {"CANCELED", "İptal edildi"},
        {"CANCELLED", "İptal edildi"},
        {"EXPIRED", "Süresi doldu"},
        {"ARCHIVED", "Arşivlendi"},
        {"REMOVED", "Kaldırıldı"},
        {"WAITING", "Bekliyor"},
        {"PENDING", "Bekliyor"},
        {"DECIDED", "Karar verildi"},
        {"APPEAL", "İstinaf / temyiz"},
        {"CLOSED", "Kapalı"},
        {"OPEN", "Açık"},
        {"DRAFT", "Taslak"},
        {"AI_GENERATED", "Yapay zekâ ile hazırlandı"},
        {"AWAITING_REVIEW", "İnceleme bekliyor"},
        {"PENDING_APPROVAL", "Onay bekliyor"},
        {"APPROVED", "Onaylandı"},
        {"REJECTED", "Reddedildi"},
        {"QUEUED", "Sırada"},
        {"PROVIDER_QUEUED", "WhatsApp kuyruğunda"},
        {"AVAILABLE", "Kullanılabilir"},
        {"BLOCKED", "Engellendi"},
        {"CONFIGURED", "Yapılandırıldı"},
        {"NOT_CONFIGURED", "Yapılandırılmadı"},
        {"INCOMPLETE", "Eksik"},
        {"UNKNOWN", "Bilinmiyor"},
        {"PROCESSING", "İşleniyor"},
        {"DELIVERING", "Gönderiliyor"},
        {"SENDING", "Gönderiliyor"},
        {"SENT", "Gönderildi"},
        {"DELIVERED", "Teslim edildi"},
        {"READ", "Okundu"},
        {"COMPLETED", "Tamamlandı"},
        {"PARTIAL", "Kısmen tamamlandı"},
        {"FAILED", "Başarısız"},
        {"SUPPRESSED", "Gönderim yapılmadı"},
        {"SCHEDULED", "Planlandı"},
        {"ADJOURNED", "Ertelendi"},
        {"INVITED", "Davetli"},
        {"SUSPENDED", "Askıya alındı"},
        {"REVOKED", "İptal edildi"},
        {"HEALTHY", "Sağlıklı"},
        {"UNHEALTHY", "Sorun var"},
        {"DEGRADED", "Kısıtlı çalışıyor"},
        {"READY", "Hazır"},
        {"NOT_READY", "Hazır değil"},
        {"UNAVAILABLE", "Kullanılamıyor"},
        {"CONFIGURATION", "Yapılandırma"},
        {"CONFIGURED_UNVERIFIED", "Yapılandırıldı, doğrulanmadı"},
        {"NOT_INTEGRATED", "Entegrasyon yapılmadı"},
        {"NOT_RUN", "Kontrol edilmedi"},
        {"NONE", "Yok"},
    });
    return t;
}

} // namespace

QString languageLabel(const QString &code)
{
    static const Table t = table({{"tr-TR", "Türkçe"}, {"ru-RU", "Русский"}, {"en-US", "English"}});
    // Exact match only: "tr" or "TR-tr" is shown unchanged.
    return t.value(code, code);
}

QString channelLabel(const QString &channel)
{
    static const Table t = table({{"WHATSAPP", "WhatsApp"}, {"SMS", "SMS"}, {"EMAIL", "E-posta"}});
    return t.value(channel, channel);
}

QString accessLevelLabel(const QString &level)
{
    static const Table t = table({{"VIEW", "Görüntüleme"}, {"EDIT", "Düzenleme"}, {"MANAGE", "Yönetme"}});
    // Unlike languages and channels, an unknown level is never shown raw.
    return t.value(level, QStringLiteral("Bilinmeyen yetki"));
}

QString auditActionLabel(const QString &action)
{
    static const Table t = table({{"CREATED", "Oluşturuldu"}, {"UPDATED", "Güncellendi"}, {"DELETED", "Silindi"}});
    return t.value(action.trimmed().toUpper(), QStringLiteral("İşlem kaydı"));
}

bool hasStatusLabel(const QString &status)
{
    // Normalised the same way as statusLabel's string branch, so " draft " counts as known.
    return statusTable().contains(status.trimmed().toUpper());
}

QString statusLabel(const QJsonValue &status, const QString &fallback)
{
    QString key;
    // A JSON boolean maps to ACTIVE or INACTIVE. Numbers, null, arrays and objects leave the key
    // empty; no entry has an empty key, so they give the fallback.
    if (status.isBool())
        key = status.toBool() ? QStringLiteral("ACTIVE") : QStringLiteral("INACTIVE");
    else if (status.isString())
        key = status.toString().trimmed().toUpper();
    return statusTable().value(key, fallback);
}

} // namespace norvak::core
