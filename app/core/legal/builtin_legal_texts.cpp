// The built-in wording of the legal documents, shown at once when a reading dialog opens and kept
// when the public site's content cannot be read. The published site content replaces it.
#include "app/core/legal/legal_documents.h"

#include <QJsonDocument>

namespace norvak::core {

namespace {

// JSON in the payload shape that legalDocumentFromPayload reads: version, updatedAt and summary
// strings, a notice, a sections array and an actions array. Each section carries an id, a title,
// paragraphs and bullets; each action carries a label, an href and a kind. Here notice is null, so
// the parsed document has no notice. No section has a table, and the one action points to
// "/destek".
const char *const kTermsOfUse = R"json({
 "version": "1.0",
 "updatedAt": "30 Ağustos 2026",
 "summary": "Bu koşullar, Norvak masaüstü uygulamasının ve bağlı hizmetlerin hukuk büroları ve çalışanlarınca kullanımını düzenler. Uygulamayı kullanan her hesap sahibi bu koşulları kabul etmiş sayılır.",
 "notice": null,
 "sections": [
  {"id": "kapsam", "title": "Hizmetin kapsamı", "paragraphs": [
    "Norvak; müvekkil, dava, duruşma ve belge kayıtlarının tutulmasına, belgelerin özetlenmesine ve avukat onayından geçen bilgilendirmelerin müvekkillere iletilmesine yarayan bir büro yazılımıdır.",
    "Hizmet hukuki danışmanlık değildir; uygulamanın önerdiği özet ve metinler avukatın değerlendirmesinin yerine geçmez."],
   "bullets": []},
  {"id": "hesap", "title": "Hesap ve erişim", "paragraphs": [
    "Büro yöneticisi, ekip üyelerinin rollerini ve erişim yetkilerini belirlemekten sorumludur."],
   "bullets": [
    "Giriş bilgilerinizi kimseyle paylaşmayın.",
    "Yetkisiz bir erişimden şüphelendiğinizde şifrenizi değiştirip destek ekibine bildirin.",
    "Büro üyeliği sona eren kişilerin erişimi gecikmeden kaldırılmalıdır."]},
  {"id": "sorumluluk", "title": "Onay ve sorumluluk", "paragraphs": [
    "Müvekkile gönderilen her bilgilendirme, onaylayan avukatın gördüğü içerik ve alıcılarla sınırlıdır. Onaydan sonra yapılan her değişiklik yeniden onay gerektirir.",
    "Gönderilen içeriğin doğruluğundan ve müvekkille iletişimin mesleki kurallara uygunluğundan büro sorumludur."],
   "bullets": []},
  {"id": "sona-erme", "title": "Değişiklik ve sona erme", "paragraphs": [
    "Bu koşullar gerektiğinde güncellenir; yürürlükteki sürüm uygulamada ve internet sitesinde yayımlanır. Hizmetin sona ermesi hâlinde büro verileri, yasal saklama süreleri saklı kalmak kaydıyla büronun talebi üzerine teslim edilir veya silinir."],
   "bullets": []}
 ],
 "actions": [{"label": "Destek ekibine yazın", "href": "/destek", "kind": "secondary"}]
})json";

// Here notice is a string, so the parsed document shows one. The third section carries a table
// with a caption, two headers and three rows, which tableFrom reads; the other sections have none.
const char *const kPrivacy = R"json({
 "version": "1.2",
 "updatedAt": "24 Eylül 2026",
 "summary": "Norvak, büronuza ve müvekkillerinize ait bilgileri yalnızca hizmeti sunmak, güvenliğini sağlamak ve yasal yükümlülükleri yerine getirmek için işler.",
 "notice": "Büro kayıtları, büronun talimatı dışında hiçbir amaçla kullanılmaz ve üçüncü kişilere satılmaz.",
 "sections": [
  {"id": "veriler", "title": "İşlenen bilgiler", "paragraphs": [
    "Hizmetin işleyişi için aşağıdaki bilgi türleri işlenir."],
   "bullets": [
    "Hesap bilgileri: ad, soyad, e-posta adresi, telefon numarası ve rol.",
    "Büro kayıtları: müvekkil, dava, duruşma ve belge kayıtları ile bilgilendirme içerikleri.",
    "Güvenlik kayıtları: oturum açma zamanları, cihaz ve işlem geçmişi."]},
  {"id": "amaclar", "title": "İşleme amaçları", "paragraphs": [
    "Bilgiler; hesabın yönetimi, büro kayıtlarının tutulması, bilgilendirmelerin iletilmesi, destek taleplerinin yanıtlanması ve hizmet güvenliğinin sağlanması amacıyla işlenir."],
   "bullets": []},
  {"id": "aktarim", "title": "Aktarım", "paragraphs": [
    "Bilgilendirmelerin iletimi için e-posta, SMS ve WhatsApp hizmet sağlayıcılarına yalnızca gönderim için gereken alıcı ve içerik bilgisi aktarılır."],
   "bullets": [],
   "table": {"caption": "Hizmet sağlayıcılarına aktarılan bilgiler", "headers": ["Kanal", "Aktarılan bilgi"],
     "rows": [["E-posta", "Alıcı adresi, konu ve içerik"], ["SMS", "Alıcı telefon numarası ve içerik"], ["WhatsApp", "Alıcı telefon numarası ve onaylı şablon içeriği"]]}},
  {"id": "saklama", "title": "Saklama ve güvenlik", "paragraphs": [
    "Bilgiler, hizmet süresince ve yasal saklama süreleri boyunca şifreli bağlantılar üzerinden erişilen sunucularda saklanır; süre sonunda silinir veya anonim hâle getirilir."],
   "bullets": []}
 ],
 "actions": [{"label": "Bize ulaşın", "href": "/destek", "kind": "secondary"}]
})json";

// Has a notice and four sections. Only the last section has bullets, and no section has a table.
const char *const kPersonalData = R"json({
 "version": "1.1",
 "updatedAt": "10 Eylül 2026",
 "summary": "Bu metin, 6698 sayılı Kişisel Verilerin Korunması Kanunu uyarınca veri sorumlusu sıfatıyla kişisel verilerinizin işlenmesine ilişkin olarak sizi bilgilendirmek amacıyla hazırlanmıştır.",
 "notice": "Müvekkil kayıtları bakımından veri sorumlusu ilgili hukuk bürosudur; Norvak bu kayıtları büro adına veri işleyen olarak işler.",
 "sections": [
  {"id": "sorumlu", "title": "Veri sorumlusu", "paragraphs": [
    "Hesap ve kullanım verileriniz bakımından veri sorumlusu Norvak hizmetini sunan şirkettir."],
   "bullets": []},
  {"id": "amac-hukuki-sebep", "title": "İşleme amacı ve hukuki sebep", "paragraphs": [
    "Kişisel verileriniz; sözleşmenin kurulması ve ifası, hukuki yükümlülüklerin yerine getirilmesi ve meşru menfaat hukuki sebeplerine dayanılarak, hizmetin sunulması ve güvenliğinin sağlanması amacıyla işlenir."],
   "bullets": []},
  {"id": "toplama", "title": "Toplama yöntemi", "paragraphs": [
    "Veriler; uygulama, internet sitesi ve destek kanalları üzerinden elektronik ortamda toplanır."],
   "bullets": []},
  {"id": "haklar", "title": "Haklarınız", "paragraphs": [
    "Kanunun 11. maddesi uyarınca veri sorumlusuna başvurarak aşağıdaki haklarınızı kullanabilirsiniz."],
   "bullets": [
    "Kişisel verilerinizin işlenip işlenmediğini öğrenme ve bilgi talep etme,",
    "Eksik veya yanlış işlenmiş verilerin düzeltilmesini isteme,",
    "Kanundaki şartlar çerçevesinde silinmesini veya yok edilmesini isteme,",
    "İşlemeye itiraz etme ve zararın giderilmesini talep etme."]}
 ],
 "actions": [{"label": "Başvuru için bize ulaşın", "href": "/destek", "kind": "secondary"}]
})json";

// notice is null and actions is an empty array, so the parsed document has no notice and no
// actions. The first section's table has three headers and two rows.
const char *const kCookies = R"json({
 "version": "1.0",
 "updatedAt": "30 Ağustos 2026",
 "summary": "Norvak masaüstü uygulaması reklam veya izleme amaçlı çerez kullanmaz. Bu politika, hizmetin çalışması için zorunlu olan çerezleri ve benzeri kayıtları açıklar.",
 "notice": null,
 "sections": [
  {"id": "zorunlu", "title": "Zorunlu çerezler", "paragraphs": [
    "Oturumunuzun güvenle sürdürülmesi için oturum yenileme bilgisi ve dil tercihi gibi zorunlu kayıtlar kullanılır. Bu kayıtlar olmadan hizmet çalışmaz."],
   "bullets": [],
   "table": {"caption": "Kullanılan zorunlu kayıtlar", "headers": ["Kayıt", "Amaç", "Süre"],
     "rows": [["Oturum yenileme", "Oturumun güvenle sürdürülmesi", "Oturum süresince"], ["Dil tercihi", "Arayüzün seçilen dilde gösterilmesi", "Kalıcı"]]}},
  {"id": "tercihler", "title": "Tercihleriniz", "paragraphs": [
    "Zorunlu kayıtlar devre dışı bırakılamaz. Çıkış yaptığınızda oturum kayıtları silinir."],
   "bullets": []}
 ],
 "actions": []
})json";

} // namespace

// Parses the raw text again on every call, with no caching. The keys are the same as those in
// legalDocuments().
LegalDocument builtInLegalDocument(const QString &key)
{
    // Any other key gives a null pointer, including a site path with its leading slash.
    const char *text = key == QLatin1String("kullanim-kosullari") ? kTermsOfUse
                       : key == QLatin1String("gizlilik")         ? kPrivacy
                       : key == QLatin1String("kvkk")             ? kPersonalData
                       : key == QLatin1String("cerez-politikasi") ? kCookies
                                                                  : nullptr;
    // An unknown key gives a default-constructed document; resolveLegalDocument still uses it as
    // the fallback for a published entry.
    if (!text)
        return {};
    // Merged over an empty document, so every field comes from the JSON text. If the text failed
    // to parse, object() would be empty and the defaults would stay.
    return legalDocumentFromPayload(QJsonDocument::fromJson(QByteArray(text)).object(), LegalDocument{});
}

} // namespace norvak::core
