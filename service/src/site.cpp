// Published site content (legal documents) on the API, and the public-site origin: the
// applications release descriptor and the pages the desktop links to.
#include "areas.h"

#include <QJsonDocument>

#ifndef NORVAK_VERSION
// Used when the build defines no NORVAK_VERSION; the Windows release entry below takes its version
// and file name from it.
#define NORVAK_VERSION "0.0.0"
#endif

// Only published entries are listed; each query parameter given (collection, entryKey) adds a
// bound condition, and entries come back in id order.
void registerSiteContentRoutes(Router &router, ServiceContext &ctx) {
  router.get("/public/norvak-site-content", [&ctx](HttpRequest &request) {
    api::SqlWhere where;
    where.add(QStringLiteral("is_published = 1"));
    if (request.hasQuery(QStringLiteral("collection")))
      where.add(QStringLiteral("collection = ?"), {request.queryValue(QStringLiteral("collection"))});
    if (request.hasQuery(QStringLiteral("entryKey")))
      where.add(QStringLiteral("entry_key = ?"), {request.queryValue(QStringLiteral("entryKey"))});
    QJsonArray entries;
    // Store::rows turns column names into camelCase keys, so is_published and entry_key arrive as
    // isPublished and entryKey.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT collection, entry_key, is_published, payload, updated_at FROM site_content_entries") +
                                                  where.sql() + QStringLiteral(" ORDER BY id"), where.values())) {
      QJsonObject e = v.toObject();
      // The column holds 1 or 0; because of the filter above, every entry here reports true.
      e.insert("isPublished", e.value("isPublished").toInteger() == 1);
      // The payload is stored as JSON text; text that does not parse to an object becomes an empty
      // object.
      e.insert("payload", QJsonDocument::fromJson(e.value("payload").toString().toUtf8()).object());
      entries.append(e);
    }
    return api::ok(QJsonObject{{"entries", entries}});
  });
}

namespace {

struct SitePage {
  const char *path;
  const char *title;
  const char *text;
};

// Static pages served by the fallback route. Paths are compared exactly after the trailing slash
// is removed, so each path is written here without one.
const SitePage kPages[] = {
    {"/", "Norvak", "Avukat onaylı müvekkil iletişimi."},
    {"/gizlilik", "Gizlilik Politikası", "Norvak gizlilik politikası."},
    {"/kvkk", "KVKK Aydınlatma Metni", "Kişisel verilerin korunması hakkında aydınlatma metni."},
    {"/cerez-politikasi", "Çerez politikası", "Çerez kullanımına ilişkin açıklamalar."},
    {"/kullanim-kosullari", "Kullanım koşulları", "Norvak hizmetinin kullanım koşulları."},
    {"/hesap-ve-veri-silme", "Hesap ve veri silme", "Hesabınızın ve verilerinizin silinmesi için destek ekibine yazın."},
    {"/gizlilik-tercihleri", "Gizlilik tercihleri", "Çerez, analitik, hata raporlama ve bildirim tercihlerinizi bu sayfadan yönetebilirsiniz."},
    {"/destek", "Bize ulaşın", "Hesap, ödeme ve gizlilik konularında destek ekibimize ulaşın."},
    {"/sss", "Sık sorulan sorular", "Ürün, UYAP, AI onayı ve paketler hakkında sık sorulan sorular."},
    {"/uyap-koprusu", "UYAP köprüsü", "Tarayıcı uzantısını kurup büronuzla eşleştirin."},
    {"/portal", "Müvekkil portalı", "Avukatınızın sizinle paylaştığı dosyaları, onaylı bilgilendirmeleri ve yaklaşan duruşmaları buradan izleyin."},
    {"/portal/dogrula", "Portal hesabı doğrulama", "E-posta adresinizi doğrulamak ve şifrenizi belirlemek için bu bağlantıyı müvekkil portalında açın."},
    {"/app/reset-password", "Şifre yenileme", "Şifrenizi yenilemek için bu bağlantıyı Norvak uygulamasında açın."},
};

QByteArray escapeHtml(const QString &s) { return s.toHtmlEscaped().toUtf8(); }

// Title and text are HTML-escaped, and the Content-Security-Policy of default-src 'none' stops the
// page from loading scripts, styles or images.
HttpResponse page(int status, const QString &title, const QString &text) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
           " · Norvak</title></head><body><main><h1>" + escapeHtml(title) + "</h1><p>" + escapeHtml(text) +
           "</p><p><small>Yerel Norvak hizmeti (demo)</small></p></main></body></html>";
  r.setHeader("Content-Security-Policy", "default-src 'none'");
  return r;
}

}  // namespace

void registerPublicSiteRoutes(Router &router, ServiceContext &ctx) {
  // The Android entry keeps its own fixed version; only the Windows one follows the build. With
  // version 0.0.0 the Windows file is norvak-windows-v0.0.0.exe, downloaded from the site origin
  // plus /downloads/norvak-windows-v0.0.0.exe.
  router.get("/downloads/norvak-applications-release.json", [&ctx](HttpRequest &) {
    const QString version = QStringLiteral(NORVAK_VERSION);
    auto release = [&](const QString &platform, const QString &v, const QString &file) {
      return QJsonObject{{"platform", platform}, {"version", v}, {"fileName", file},
                         {"downloadUrl", ctx.siteOrigin + QStringLiteral("/downloads/") + file}};
    };
    HttpResponse r;
    r.body = QJsonDocument(QJsonObject{
        {"schemaVersion", 1},
        {"releases", QJsonArray{release("windows", version, QStringLiteral("norvak-windows-v") + version + QStringLiteral(".exe")),
                                release("android", QStringLiteral("28.1.0"), QStringLiteral("norvak-android-v28.1.0.apk"))}}})
                 .toJson(QJsonDocument::Compact);
    return r;
  });
  // Requests the router passes to its fallback: any method other than GET or HEAD gets a 405 page.
  router.setFallback([](HttpRequest &request) {
    if (request.method != "GET" && request.method != "HEAD") return page(405, QStringLiteral("İzin verilmeyen istek"), QStringLiteral("Bu sayfa yalnızca okunabilir."));
    // Pages are linked with and without the closing slash.
    QString path = request.path;
    // "/kvkk/" becomes "/kvkk"; the root "/" has length one and is kept as it is.
    if (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    for (const SitePage &p : kPages)
      if (path == QLatin1String(p.path)) return page(200, QString::fromUtf8(p.title), QString::fromUtf8(p.text));
    // Any path not in kPages gets a 404 page.
    return page(404, QStringLiteral("Sayfa bulunamadı"), QStringLiteral("Aradığınız sayfa bulunamadı."));
  });
}
