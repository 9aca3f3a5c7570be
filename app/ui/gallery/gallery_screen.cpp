/*
 * Builds a screen that shows the shared UI components together with sample data and live state.
 * The constructor seeds two paged client lists: one is fed by a simulated server call and the
 * other by a local filter over the same generated clients. render assembles the header, a grid of
 * cards, the two lists, the charts and the overlay components again on each invalidation. Field
 * and toggle handlers store their value in a member and invalidate, so the next render reads it
 * back. Delayed actions wait on the shared timers through a coroutine, then check a weak pointer
 * to the screen's alive flag before touching its members.
 */
#include "gallery_screen.h"

#include "app/core/timers.h"
#include "app/ui/components/components.h"
#include "app/ui/view_host.h"

#include <QCoroFuture>
#include <QPromise>

namespace norvak::ui {

namespace {

using namespace components;

// One generated client row. status holds the codes that the status filter and the status chip
// compare against, and an empty lawyer is shown as unassigned.
struct SampleClient {
    QString id;
    QString name;
    QString language;
    int activeCases = 0;
    QString status;
    QString lawyer;
};

// Builds 37 clients: index 0 is fixed and 1 to 36 come from the name tables. Example for i = 1:
// first[1] with last[3], language tr-TR, 1 active case, ACTIVE, lawyers[1]. The tables are static,
// so they are built once and reused on every call.
std::vector<SampleClient> sampleClients()
{
    static const QStringList first = {QStringLiteral("Ayşe"),  QStringLiteral("Mehmet"), QStringLiteral("Zeynep"), QStringLiteral("Ali"),
                                      QStringLiteral("Elif"),  QStringLiteral("Mustafa"), QStringLiteral("Fatma"), QStringLiteral("Emre"),
                                      QStringLiteral("İpek"),  QStringLiteral("Oğuz")};
    static const QStringList last = {QStringLiteral("Yılmaz"), QStringLiteral("Kaya"),  QStringLiteral("Demir"), QStringLiteral("Şahin"),
                                     QStringLiteral("Çelik"),  QStringLiteral("Aydın"), QStringLiteral("Öztürk")};
    static const QStringList lawyers = {QStringLiteral("Av. Deniz Arslan"), QStringLiteral("Av. Selin Koç"), QString()};
    std::vector<SampleClient> out;
    // The first client's name is markup-shaped text, so both lists show how a name containing tags
    // reaches the cells.
    out.push_back({QStringLiteral("0"), QStringLiteral("<img src=x onerror=alert(1)>"), QStringLiteral("tr-TR"), 1,
                   QStringLiteral("ACTIVE"), lawyers[0]});
    for (int i = 1; i < 37; ++i) {
        // Language is en-US for multiples of 5, checked before 7, so 35 is en-US. Multiples of 6
        // are PASSIVE, and every i with i % 3 == 2 gets the empty lawyer entry.
        out.push_back({QString::number(i), first[i % first.size()] + u' ' + last[(i * 3) % last.size()],
                       i % 5 == 0 ? QStringLiteral("en-US") : (i % 7 == 0 ? QStringLiteral("ru-RU") : QStringLiteral("tr-TR")), i % 4,
                       i % 6 == 0 ? QStringLiteral("PASSIVE") : QStringLiteral("ACTIVE"), lawyers[i % lawyers.size()]});
    }
    return out;
}

QString languageText(const QString &code)
{
    // Any code other than en-US and ru-RU, including an empty one, is shown as Turkish.
    if (code == QLatin1String("en-US"))
        return QStringLiteral("English");
    if (code == QLatin1String("ru-RU"))
        return QStringLiteral("Русский");
    return QStringLiteral("Türkçe");
}

// Resolves after ms milliseconds through a one-shot promise that the timer callback finishes. The
// promise is held by a shared pointer so the callback's copy keeps it alive, and the timer handle
// stays in the coroutine frame until the await returns.
QCoro::Task<> wait(core::Timers &timers, int ms)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    core::TimerHandle timer = timers.start(ms, [promise] { promise->finish(); });
    QFuture<void> future = promise->future();
    co_await future;
}

class GalleryScreen final : public Screen {
public:
    // The server list's loader captures this and calls loadClients. The local list's filter keeps
    // a client when the status filter, if set, equals its status exactly and the search matches
    // its name or lawyer.
    GalleryScreen(ViewHost &view, core::Timers &timers, Translate translate)
        : m_view(view), m_timers(timers),
          m_save([&view] { view.invalidate(); }),
          m_phone(view, QStringLiteral("g-phone")), m_email(view, QStringLiteral("g-email")),
          m_dialog(view, QStringLiteral("g-dialog")), m_confirm(view, QStringLiteral("g-confirm"), std::move(translate)),
          m_toasts([&view] { view.invalidate(); }, timers),
          m_tabs(view, QStringLiteral("g-tabs"), QStringLiteral("summary")),
          m_serverList(view, timers, QStringLiteral("g-clients"), [this](PageQuery q) { return loadClients(q); }),
          m_localList(view, timers, QStringLiteral("g-docs"), [](const SampleClient &c, const QString &search, const QMap<QString, QString> &filters) {
              if (filters.contains(QStringLiteral("status")) && filters.value(QStringLiteral("status")) != c.status)
                  return false;
              return core::matchesSearch(search, {c.name, c.lawyer});
          })
    {
        // Sample values are set before the first render. Both lists are filled here: the server
        // one by start and the local one from sampleClients.
        m_phone.setText(QStringLiteral("05551234567"));
        m_email.setText(QStringLiteral("avukat@buro"));
        m_email.revealValidity();
        m_serverList.start();
        m_localList.setItems(sampleClients());
    }

    // Each call builds the whole tree anew from member state. The dialog, confirm dialog and toast
    // area are appended last, after the page content.
    Node render() override
    {
        Node page = el(QStringLiteral("main")).cls(QStringLiteral("page gallery")).attr(QStringLiteral("aria-label"), QStringLiteral("Bileşen galerisi"));
        page.child(pageHeader(QStringLiteral("Geliştirme"), QStringLiteral("Bileşen galerisi"),
                              {button(m_dark ? QStringLiteral("Açık tema") : QStringLiteral("Koyu tema"),
                                      [this](const Event &) { toggleTheme(); }, buttonOptions(ButtonKind::Secondary)),
                               button(QStringLiteral("Yeni Müvekkil"), [](const Event &) {}, buttonOptions(ButtonKind::Primary))},
                              QStringLiteral("Ekranların kullandığı ortak bileşenler, bütün durumlarıyla.")));
        Node grid = el(QStringLiteral("div")).cls(QStringLiteral("gallery__grid"));
        grid.child(buttonsCard());
        grid.child(chipsCard());
        grid.child(fieldsCard());
        grid.child(contactCard());
        grid.child(noticesCard());
        grid.child(toastsCard());
        grid.child(statesCard());
        grid.child(tabsCard());
        grid.child(dialogsCard());
        page.child(std::move(grid));
        // Both lists share filters and columns, and the id function gives the string each row is
        // known by.
        page.child(card(m_serverList.render(clientTexts(), clientFilters(), clientColumns(), [](const SampleClient &c) { return c.id; }),
                        QStringLiteral("Sunucu sayfalı liste"), {}, QStringLiteral("g-server-card")));
        page.child(card(m_localList.render(localTexts(), clientFilters(), clientColumns(), [](const SampleClient &c) { return c.id; }),
                        QStringLiteral("Yerel sayfalı liste"), {}, QStringLiteral("g-local-card")));
        page.child(chartsRow());
        page.child(m_dialog.render(QStringLiteral("Müvekkili düzenle"), dialogBody(),
                                   {button(QStringLiteral("Vazgeç"), [this](const Event &) { m_dialog.close(); }, buttonOptions(ButtonKind::Secondary)),
                                    button(QStringLiteral("Kaydet"), [this](const Event &) { m_dialog.close(); }, buttonOptions(ButtonKind::Primary))},
                                   QStringLiteral("Değişiklikler kaydedildiğinde müvekkil kartına yansır.")));
        page.child(m_confirm.render());
        page.child(m_toasts.render());
        return page;
    }

private:
    // The theme attribute is sent as a page command rather than through the rendered tree.
    // invalidate then redraws the toggle with the opposite label.
    void toggleTheme()
    {
        m_dark = !m_dark;
        m_view.command({{QStringLiteral("op"), QStringLiteral("attribute")},
                        {QStringLiteral("name"), QStringLiteral("data-theme")},
                        {QStringLiteral("value"), m_dark ? QStringLiteral("dark") : QStringLiteral("light")}});
        m_view.invalidate();
    }

    // Simulates a server page after 500 ms by filtering the generated clients and then slicing
    // them. Example: 37 matches with limit 10 give 4 pages, and page 2 returns matches 10 to 19; a
    // page past the end returns no items.
    QCoro::Task<PageResult<SampleClient>> loadClients(PageQuery query)
    {
        core::Timers &timers = m_timers;
        co_await wait(timers, 500);
        std::vector<SampleClient> matching;
        for (const SampleClient &c : sampleClients()) {
            if (query.filters.contains(QStringLiteral("status")) && query.filters.value(QStringLiteral("status")) != c.status)
                continue;
            if (core::matchesSearch(query.search, {c.name, c.lawyer}))
                matching.push_back(c);
        }
        PageResult<SampleClient> result;
        result.total = static_cast<qint64>(matching.size());
        result.totalPages = static_cast<int>((matching.size() + query.limit - 1) / query.limit);
        // The slice runs from (page - 1) * limit up to page * limit and stops early at the end of
        // the matches.
        for (size_t i = size_t(query.page - 1) * query.limit; i < matching.size() && i < size_t(query.page) * query.limit; ++i)
            result.items.push_back(matching[i]);
        co_return result;
    }

    static ListTexts clientTexts()
    {
        ListTexts t;
        t.loading = QStringLiteral("Müvekkiller yükleniyor…");
        t.errorTitle = QStringLiteral("Müvekkiller yüklenemedi");
        t.emptyAll = QStringLiteral("Henüz müvekkil bulunmuyor.");
        t.emptyFiltered = QStringLiteral("Aramanıza uygun müvekkil bulunamadı.");
        t.caption = QStringLiteral("Müvekkiller");
        return t;
    }
    // Same texts as the server list except the caption, so the two tables can be told apart.
    static ListTexts localTexts()
    {
        ListTexts t = clientTexts();
        t.caption = QStringLiteral("Müvekkiller (yerel)");
        return t;
    }
    // One status filter whose values are the status codes stored on each client.
    static std::vector<ListFilter> clientFilters()
    {
        return {{QStringLiteral("status"), QStringLiteral("Durum"),
                 {{QStringLiteral("ACTIVE"), QStringLiteral("Aktif")}, {QStringLiteral("PASSIVE"), QStringLiteral("Pasif")}}}};
    }
    // Not static because the actions column captures this to reach the confirm dialog and the
    // toasts.
    std::vector<Column<SampleClient>> clientColumns()
    {
        return {
            {QStringLiteral("Ad Soyad"),
             [](const SampleClient &c) {
                 // The name cell links to the client's route built from its id.
                 return el(QStringLiteral("a")).cls(QStringLiteral("table__primary")).attr(QStringLiteral("href"), QStringLiteral("#/app/clients/") + c.id).add(c.name);
             },
             {}},
            {QStringLiteral("Dil"), [](const SampleClient &c) { return text(languageText(c.language)); }, {}},
            {QStringLiteral("Aktif dava"), [](const SampleClient &c) { return text(QString::number(c.activeCases)); }, QStringLiteral("num")},
            {QStringLiteral("Durum"), [](const SampleClient &c) { return statusChipFor(c.status); }, {}},
            {QStringLiteral("Sorumlu avukat"),
             [](const SampleClient &c) {
                 // An empty lawyer shows a muted "Atanmamış" span instead of empty text.
                 return c.lawyer.isEmpty() ? el(QStringLiteral("span")).cls(QStringLiteral("muted")).add(QStringLiteral("Atanmamış")) : text(c.lawyer);
             },
             {}},
            {QStringLiteral("İşlemler"),
             [this](const SampleClient &c) {
                 // The opener id is used both as the delete button's id and as the id passed to
                 // ask. name is copied so that the click handler holds its own string rather than
                 // a reference to the row's client.
                 const QString openerId = QStringLiteral("g-delete-") + c.id;
                 const QString name = c.name;
                 Node actions = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
                 actions.child(button(QStringLiteral("Detay"), [](const Event &) {}, buttonOptions(ButtonKind::Ghost, false, {}, true)));
                 ButtonOptions del = buttonOptions(ButtonKind::Ghost, false, openerId, true);
                 del.ariaLabel = QStringLiteral("Sil: ") + name;
                 actions.child(button(QStringLiteral("Sil"), [this, openerId, name](const Event &) {
                     ConfirmOptions o;
                     o.title = QStringLiteral("Müvekkil arşivlensin mi?");
                     o.message = QStringLiteral("“%1” arşivlenir; kayıtları korunur.").arg(name);
                     o.confirmLabel = QStringLiteral("Sil");
                     o.busyLabel = QStringLiteral("Siliniyor…");
                     o.danger = true;
                     // The archive step waits 1.2 s. If the screen was destroyed meanwhile,
                     // m_alive is gone and the weak pointer has expired, so no toast is shown.
                     m_confirm.ask(o, [this, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
                         co_await wait(m_timers, 1200);
                         if (alive.expired())
                             co_return; // the gallery was closed meanwhile
                         m_toasts.success(QStringLiteral("Müvekkil arşivlendi"));
                     }, openerId);
                 }, del));
                 return actions;
             },
             QStringLiteral("actions")},
        };
    }

    // Three rows: buttons of each kind; a disabled button, a small one, a link and the async save
    // action; and a fixed button marked aria-busy to show the busy look without running anything.
    Node buttonsCard()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        body.child(el(QStringLiteral("div")).cls(QStringLiteral("cluster"))
                       .child(button(QStringLiteral("Kaydet"), [](const Event &) {}, buttonOptions(ButtonKind::Primary)))
                       .child(button(QStringLiteral("Vazgeç"), [](const Event &) {}, buttonOptions(ButtonKind::Secondary)))
                       .child(button(QStringLiteral("Detay"), [](const Event &) {}, buttonOptions(ButtonKind::Ghost)))
                       .child(button(QStringLiteral("Sil"), [](const Event &) {}, buttonOptions(ButtonKind::Danger))));
        body.child(el(QStringLiteral("div")).cls(QStringLiteral("cluster"))
                       .child(button(QStringLiteral("Devre dışı"), {}, buttonOptions(ButtonKind::Primary, true)))
                       .child(button(QStringLiteral("Küçük"), [](const Event &) {}, buttonOptions(ButtonKind::Secondary, false, {}, true)))
                       .child(linkButton(QStringLiteral("Belgeler"), QStringLiteral("#/app/documents")))
                       .child(m_save.button(QStringLiteral("Kaydet (2 sn)"), QStringLiteral("Kaydediliyor…"), [this, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
                           co_await wait(m_timers, 2000);
                           if (alive.expired())
                               co_return;
                           m_toasts.success(QStringLiteral("Değişiklikler kaydedildi"));
                       }, buttonOptions(ButtonKind::Primary))));
        body.child(el(QStringLiteral("div")).cls(QStringLiteral("cluster"))
                       .child(button(QStringLiteral("Kaydediliyor…"), {}, buttonOptions(ButtonKind::Primary, true)).attr(QStringLiteral("aria-busy"), QStringLiteral("true"))));
        return card(std::move(body), QStringLiteral("Düğmeler"), {}, QStringLiteral("g-buttons"));
    }

    Node chipsCard()
    {
        Node chips = el(QStringLiteral("div")).cls(QStringLiteral("cluster"));
        // One chip per listed status code, each built by statusChipFor.
        for (const char *s : {"ACTIVE", "PENDING_APPROVAL", "QUEUED", "DELIVERED", "FAILED", "DRAFT", "ARCHIVED"})
            chips.child(statusChipFor(QString::fromLatin1(s)));
        Node badges = el(QStringLiteral("div")).cls(QStringLiteral("cluster"))
                          .child(badge(QStringLiteral("UYAP"), Tone::Accent))
                          .child(badge(QStringLiteral("12"), Tone::Danger, QStringLiteral("12 bekleyen")))
                          .child(badge(QStringLiteral("99+"), Tone::Danger, QStringLiteral("150 bekleyen")))
                          .child(badge(QStringLiteral("Yeni"), Tone::Success))
                          .child(badge(QStringLiteral("Taslak"), Tone::Neutral));
        // Two bars get fractions, 0.35 and 0.92; the third gets std::nullopt instead of a
        // fraction.
        Node progress = el(QStringLiteral("div")).cls(QStringLiteral("stack"))
                            .child(progressBar(QStringLiteral("Yükleniyor: karar.pdf"), 0.35))
                            .child(progressBar(QStringLiteral("Kredi kullanımı"), 0.92))
                            .child(progressBar(QStringLiteral("Belge analiz ediliyor"), std::nullopt));
        return card(el(QStringLiteral("div")).cls(QStringLiteral("stack")).child(std::move(chips)).child(std::move(badges)).child(std::move(progress)),
                    QStringLiteral("Durum etiketleri, rozetler ve ilerleme"), {}, QStringLiteral("g-chips"));
    }

    // Only the name, language, checkbox and first two toggles read their value from members. The
    // company, court and note fields have no handler, so the screen keeps nothing typed into them.
    Node fieldsCard()
    {
        Node form = el(QStringLiteral("div")).cls(QStringLiteral("form-grid"));
        FieldProps name;
        name.id = QStringLiteral("g-name");
        name.label = QStringLiteral("Ad Soyad");
        name.value = m_name;
        name.placeholder = QStringLiteral("Ad Soyad");
        name.required = true;
        // Each input stores the value and invalidates, so the field shows m_name again on the next
        // render.
        form.child(textField(name, [this](const Event &e) { m_name = e.value; m_view.invalidate(); }));
        FieldProps company;
        company.id = QStringLiteral("g-company");
        company.label = QStringLiteral("Şirket / kurum adı (isteğe bağlı)");
        company.placeholder = QStringLiteral("Örnek Ticaret A.Ş.");
        company.hint = QStringLiteral("Tüzel kişi müvekkilde ad soyadı boş bırakıp yalnız şirket / kurum adını yazabilirsiniz.");
        form.child(textField(company, {}));
        FieldProps language;
        language.id = QStringLiteral("g-language");
        language.label = QStringLiteral("Tercih edilen dil");
        language.value = m_language;
        form.child(selectField(language, {{QStringLiteral("tr-TR"), QStringLiteral("Türkçe")}, {QStringLiteral("ru-RU"), QStringLiteral("Русский")}, {QStringLiteral("en-US"), QStringLiteral("English")}},
                               [this](const Event &e) { m_language = e.value; m_view.invalidate(); }));
        // The court field gets a message and no value, so it shows with its message from the first
        // render.
        FieldProps invalid;
        invalid.id = QStringLiteral("g-court");
        invalid.label = QStringLiteral("Mahkeme");
        invalid.message = QStringLiteral("Mahkeme adı zorunludur.");
        invalid.required = true;
        form.child(textField(invalid, {}));
        FieldProps disabled;
        disabled.id = QStringLiteral("g-disabled");
        disabled.label = QStringLiteral("Dosya numarası");
        disabled.value = QStringLiteral("2025/1234 E.");
        disabled.disabled = true;
        form.child(textField(disabled, {}));
        FieldProps note;
        note.id = QStringLiteral("g-note");
        note.label = QStringLiteral("Not");
        note.placeholder = QStringLiteral("Müvekkile iletilecek kısa not");
        form.child(textAreaField(note, {}, 3));
        Node checks = el(QStringLiteral("div")).cls(QStringLiteral("stack stack--tight"));
        checks.child(checkboxField(QStringLiteral("g-check"), QStringLiteral("Duruşma hatırlatması gönder"), m_check,
                                   [this](const Event &e) { m_check = e.checked; m_view.invalidate(); },
                                   QStringLiteral("Duruşmadan bir gün önce müvekkile bildirim gider.")));
        // The second checkbox is always unchecked and has no handler.
        checks.child(checkboxField(QStringLiteral("g-check-off"), QStringLiteral("Arşivlenen kayıtları göster"), false, {}, {}, true));
        Node toggles = el(QStringLiteral("fieldset")).cls(QStringLiteral("fieldset"))
                           .child(el(QStringLiteral("legend")).add(QStringLiteral("Bildirim kanalları")));
        toggles.child(toggleField(QStringLiteral("g-email-on"), QStringLiteral("E-posta"), m_emailOn,
                                  [this](const Event &e) { m_emailOn = e.checked; m_view.invalidate(); },
                                  QStringLiteral("Müvekkil tercihi olarak kaydedilir")));
        toggles.child(toggleField(QStringLiteral("g-sms-on"), QStringLiteral("SMS"), m_smsOn,
                                  [this](const Event &e) { m_smsOn = e.checked; m_view.invalidate(); },
                                  QStringLiteral("Müvekkil tercihi olarak kaydedilir")));
        // The WhatsApp toggle is always off and has no handler.
        toggles.child(toggleField(QStringLiteral("g-wa-on"), QStringLiteral("WhatsApp"), false, {},
                                  QStringLiteral("İletişim bilgisi tamamlandığında kullanılabilir"), true));
        return card(el(QStringLiteral("div")).cls(QStringLiteral("stack")).child(std::move(form)).child(std::move(checks)).child(std::move(toggles)),
                    QStringLiteral("Form alanları"), {}, QStringLiteral("g-fields"));
    }

    // These props have no id; the phone and email components were built with g-phone and g-email.
    Node contactCard()
    {
        FieldProps phone;
        phone.label = QStringLiteral("Telefon");
        phone.placeholder = QStringLiteral("+90 555 123 45 67");
        phone.required = true;
        FieldProps email;
        email.label = QStringLiteral("E-posta");
        email.placeholder = QStringLiteral("avukat@buro.com.tr");
        email.required = true;
        // The line under the fields shows normalized(), or a dash when it holds no value.
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"))
                        .child(m_phone.render(phone))
                        .child(m_email.render(email))
                        .child(el(QStringLiteral("p")).cls(QStringLiteral("muted small"))
                                   .add(QStringLiteral("Kaydedilecek numara: ") + m_phone.normalized().value_or(QStringLiteral("—"))));
        return card(std::move(body), QStringLiteral("Telefon ve e-posta"), {}, QStringLiteral("g-contact"));
    }

    Node noticesCard()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        body.child(notice(Tone::Info, QStringLiteral("Yönetici onayı gerekli"),
                          QStringLiteral("Kayıt size atanır. Onaylanana kadar yalnız siz ve yöneticiler görebilir; talep İşlem Merkezi’ne düşer.")));
        body.child(notice(Tone::Success, QStringLiteral("Bilgilendirme gönderildi"), QStringLiteral("Müvekkile e-posta ile iletildi.")));
        body.child(notice(Tone::Warning, QStringLiteral("Kayıt onay bekliyor"), QStringLiteral("Bu kayıt yalnız oluşturan avukat ve büro yöneticilerine görünür.")));
        body.child(notice(Tone::Danger, QStringLiteral("Kayıt talebi reddedildi"), {},
                          {button(QStringLiteral("Ayrıntılar"), [](const Event &) {}, buttonOptions(ButtonKind::Secondary, false, {}, true))}));
        return card(std::move(body), QStringLiteral("Uyarılar"), {}, QStringLiteral("g-notices"));
    }

    Node toastsCard()
    {
        Node toasts = el(QStringLiteral("div")).cls(QStringLiteral("cluster"));
        // A plain success toast. The next two pass an id, and the last also passes true as its
        // final field.
        toasts.child(button(QStringLiteral("Başarı bildirimi"), [this](const Event &) { m_toasts.success(QStringLiteral("Müvekkil kaydedildi")); }, buttonOptions(ButtonKind::Secondary, false, {}, true)));
        toasts.child(button(QStringLiteral("Hata bildirimi"), [this](const Event &) {
            m_toasts.show({QStringLiteral("session-expired"), ToastKind::Error, QStringLiteral("Oturum süresi doldu"), {}});
        }, buttonOptions(ButtonKind::Secondary, false, {}, true)));
        toasts.child(button(QStringLiteral("Kalıcı bildirim"), [this](const Event &) {
            m_toasts.show({QStringLiteral("norvak-desktop-update"), ToastKind::Info, QStringLiteral("Norvak masaüstünün yeni sürümü yayında: v28.2.0"),
                           QStringLiteral("Ayarlar > Uygulamalar bölümünden yeni kurulum dosyasını indirip kurabilirsiniz. Verileriniz korunur."), true});
        }, buttonOptions(ButtonKind::Secondary, false, {}, true)));
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"))
                        .child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(QStringLiteral("Bildirim mesajları sağ üstte görünür; aynı kimlikli bir mesaj ikinci kez açılmaz, kalıcı olanlar kapatılana kadar kalır.")))
                        .child(std::move(toasts));
        return card(std::move(body), QStringLiteral("Bildirim mesajları"), {}, QStringLiteral("g-toasts"));
    }

    // Each of the three states is shown with fixed text. The returned card gets gallery__wide
    // added to its classes.
    Node statesCard()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("states-grid"));
        body.child(loadingState(QStringLiteral("Davalar yükleniyor…")));
        body.child(emptyState(QStringLiteral("Henüz belge yok."), {linkButton(QStringLiteral("Belge yükle"), QStringLiteral("#/app/documents/upload"), {}, buttonOptions(ButtonKind::Primary, false, {}, true))}));
        body.child(errorState(QStringLiteral("Davalar yüklenemedi"), QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin."), [](const Event &) {}));
        return card(std::move(body), QStringLiteral("Yükleniyor, boş ve hata durumları"), {}, QStringLiteral("g-states"))
            .cls(QStringLiteral("gallery__wide"));
    }

    // Any selected id other than summary and history, such as communications, gets the third text.
    Node tabsCard()
    {
        Node panel;
        if (m_tabs.selected() == QLatin1String("summary"))
            panel = el(QStringLiteral("p")).add(QStringLiteral("Belgenin özeti ve müvekkile gidecek bilgilendirme taslağı burada görünür."));
        else if (m_tabs.selected() == QLatin1String("history"))
            panel = el(QStringLiteral("p")).add(QStringLiteral("Bu belgeyle ilgili bütün işlemler tarih sırasıyla listelenir."));
        else
            panel = el(QStringLiteral("p")).add(QStringLiteral("Müvekkile iletilen bilgilendirmeler ve teslim durumları."));
        // The locked entry is the only one with true as its last field.
        return card(m_tabs.render(QStringLiteral("Belge görünümü"),
                                  {{QStringLiteral("summary"), QStringLiteral("Özet"), {}, false},
                                   {QStringLiteral("communications"), QStringLiteral("Bilgilendirmeler"), QStringLiteral("3"), false},
                                   {QStringLiteral("history"), QStringLiteral("Geçmiş"), {}, false},
                                   {QStringLiteral("locked"), QStringLiteral("Paylaşım"), {}, true}},
                                  std::move(panel)),
                    QStringLiteral("Sekmeler"), {}, QStringLiteral("g-tabs-card"));
    }

    // open gets the opener button's id, which buttonOptions also sets on that button, and
    // g-dialog-name, the id dialogBody gives its field.
    Node dialogsCard()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("cluster"));
        body.child(button(QStringLiteral("Diyaloğu aç"), [this](const Event &) {
            m_dialog.open(QStringLiteral("g-open-dialog"), QStringLiteral("g-dialog-name"));
        }, buttonOptions(ButtonKind::Secondary, false, QStringLiteral("g-open-dialog"))));
        body.child(button(QStringLiteral("Onay iste"), [this](const Event &) {
            ConfirmOptions o;
            o.title = QStringLiteral("Bilgilendirme gönderilsin mi?");
            o.message = QStringLiteral("Onaylanan içerik seçili kanallardan müvekkile iletilir.");
            o.busyLabel = QStringLiteral("Gönderiliyor…");
            // The send step waits 1.5 s and applies the same alive check before adding its toast.
            m_confirm.ask(o, [this, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
                co_await wait(m_timers, 1500);
                if (alive.expired())
                    co_return;
                m_toasts.success(QStringLiteral("Bilgilendirme sıraya alındı"));
            }, QStringLiteral("g-open-confirm"));
        }, buttonOptions(ButtonKind::Primary, false, QStringLiteral("g-open-confirm"))));
        return card(std::move(body), QStringLiteral("Diyaloglar"), {}, QStringLiteral("g-dialogs"));
    }

    // The value is set anew on each render, so text typed into the dialog field is not kept by the
    // screen.
    Node dialogBody()
    {
        FieldProps name;
        name.id = QStringLiteral("g-dialog-name");
        name.label = QStringLiteral("Ad Soyad");
        name.value = QStringLiteral("Ayşe Yılmaz");
        return el(QStringLiteral("div")).cls(QStringLiteral("stack")).child(textField(name, {}));
    }

    // Fixed sample series; nothing here reads screen state.
    Node chartsRow()
    {
        Node row = el(QStringLiteral("div")).cls(QStringLiteral("gallery__charts"));
        row.child(card(barChart(QStringLiteral("Aylara göre yeni dava"),
                                {{QStringLiteral("Oca"), 12}, {QStringLiteral("Şub"), 18}, {QStringLiteral("Mar"), 9}, {QStringLiteral("Nis"), 22},
                                 {QStringLiteral("May"), 15}, {QStringLiteral("Haz"), 27}}),
                       QStringLiteral("Yeni davalar"), {}, QStringLiteral("g-bar")));
        row.child(card(areaChart(QStringLiteral("Günlük gönderilen bilgilendirme"),
                                 {{QStringLiteral("1"), 4}, {QStringLiteral("2"), 9}, {QStringLiteral("3"), 7}, {QStringLiteral("4"), 14},
                                  {QStringLiteral("5"), 11}, {QStringLiteral("6"), 18}, {QStringLiteral("7"), 16}, {QStringLiteral("8"), 21}}),
                       QStringLiteral("Bilgilendirmeler"), {}, QStringLiteral("g-area")));
        row.child(card(ringChart(QStringLiteral("Teslim durumu"),
                                 {{QStringLiteral("Teslim edildi"), 128, Tone::Success},
                                  {QStringLiteral("Sırada"), 23, Tone::Info},
                                  {QStringLiteral("Onay bekliyor"), 11, Tone::Warning},
                                  {QStringLiteral("Başarısız"), 4, Tone::Danger}},
                                 {}, QStringLiteral("bilgilendirme")),
                       QStringLiteral("Teslim durumu"), {}, QStringLiteral("g-ring")));
        return row;
    }

    ViewHost &m_view;
    core::Timers &m_timers;
    // The save action; its invalidate callback redraws the view whenever the action changes state.
    Action m_save;
    PhoneField m_phone;
    EmailField m_email;
    ModalDialog m_dialog;
    ConfirmDialog m_confirm;
    ToastArea m_toasts;
    Tabs m_tabs;
    // Pages through loadClients; the local list below filters the items set in the constructor.
    ServerPagedList<SampleClient> m_serverList;
    LocalPagedList<SampleClient> m_localList;
    QString m_name = QStringLiteral("Ayşe Yılmaz");
    QString m_language = QStringLiteral("tr-TR");
    bool m_check = true;
    bool m_emailOn = true;
    bool m_smsOn = false;
    bool m_dark = false;
    // This pointer is the flag's only owner. Weak pointers held by pending coroutines expire when
    // the screen is destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// GalleryScreen lives in an unnamed namespace, so this function is the only way to create one from
// other files. translate is moved through to the confirm dialog.
std::unique_ptr<Screen> makeGalleryScreen(ViewHost &view, core::Timers &timers, components::Translate translate)
{
    return std::make_unique<GalleryScreen>(view, timers, std::move(translate));
}

} // namespace norvak::ui
