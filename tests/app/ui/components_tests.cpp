// Dialog focus and busy rules, the phone field's caret, tab keys, toasts and the busy button.
#include "harness.h"

#include "app/ui/components/components.h"

#include <QCoroFuture>
#include <QPromise>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::ui;
using namespace norvak::ui::components;
using norvak::ui::test::inputWithCaret;
using norvak::ui::test::lastSelection;
using norvak::ui::test::Mounted;

namespace {

// An action the test finishes when it wants.
struct Gate {
    // Holds the promise of the latest run only: each run of the action makes a new one, so open()
    // releases whichever run is waiting now, and it has to come after a run has begun.
    std::shared_ptr<QPromise<void>> promise;
    // Counts how often an action body began; tests read it to show that a confirmation started the
    // action once or that a second run was refused.
    int started = 0;
    AsyncAction action()
    {
        // The coroutine captures this, so the Gate has to live as long as any run; the run stays
        // suspended on the promise's future until open() finishes it.
        return [this]() -> QCoro::Task<> {
            ++started;
            promise = std::make_shared<QPromise<void>>();
            // Starting the promise puts its future in the running state, so the co_await below
            // waits instead of returning at once.
            promise->start();
            QFuture<void> f = promise->future();
            co_await f;
        };
    }
    void open()
    {
        // Finishing lets the awaiting run resume; the tests call settle() afterwards before they
        // look at the page, so the run's effects are drawn.
        promise->finish();
    }
};

// ---- Dialogs -----------------------------------------------------------------------------------

struct DialogPage {
    // Mounted builds this with the view and timers and passes any extra argument after them;
    // translate is that argument, and when it is left empty the confirmation keeps its own labels
    // (Onayla, İptal), as the dialog tests expect. The strings edit and ask prefix the dialogs'
    // element ids, e.g. ask-cancel.
    DialogPage(ViewHost &view, core::Timers &, Translate translate = {})
        : dialog(view, QStringLiteral("edit")), confirm(view, QStringLiteral("ask"), std::move(translate))
    {
    }
    // Called again on each redraw, so the handlers capture this and not any node; the dialog and
    // the confirmation decide for themselves whether they are shown.
    Node render()
    {
        Node page = el(QStringLiteral("div"));
        page.child(button(QStringLiteral("Düzenle"), [this](const Event &) {
                              // The first id names the opener that gets focus back on close, the
                              // second the field that gets focus when the dialog opens; both have
                              // to match ids rendered on this page.
                              dialog.open(QStringLiteral("open-edit"), QStringLiteral("edit-name"));
                          }, buttonOptions(ButtonKind::Secondary, false, QStringLiteral("open-edit"))));
        page.child(button(QStringLiteral("Sil"), [this](const Event &) {
                              // A new gate action is handed over on each click; the confirmation
                              // runs it when Onayla is pressed and shows the Siliniyor… label
                              // while it is pending.
                              confirm.ask({QStringLiteral("Müvekkil silinsin mi?"), QStringLiteral("Kayıt arşivlenir."), {}, {},
                                           QStringLiteral("Siliniyor…"), true},
                                          gate.action(), QStringLiteral("open-delete"));
                          }, buttonOptions(ButtonKind::Danger, false, QStringLiteral("open-delete"))));
        FieldProps name;
        // Matches the focus target passed to dialog.open above.
        name.id = QStringLiteral("edit-name");
        name.label = QStringLiteral("Ad Soyad");
        // The title becomes the dialog's accessible name, which the tests use to find it; the
        // dialog adds its own Kapat button next to this footer.
        page.child(dialog.render(QStringLiteral("Müvekkili düzenle"), textField(name, {}),
                                 {button(QStringLiteral("Kaydet"), {}, buttonOptions(ButtonKind::Primary))}));
        page.child(confirm.render());
        return page;
    }
    ModalDialog dialog;
    ConfirmDialog confirm;
    Gate gate;
};

TEST(Dialog, FocusMovesInOnOpenAndBackToTheOpenerOnClose)
{
    struct Case {
        const char *how;
        std::function<void(TestView &)> close;
    };
    // Both ways of closing go through the same checks; Kapat is the dialog's own button, not one
    // this page renders.
    const std::vector<Case> cases{
        {"Escape", [](TestView &tv) { tv.press(byRole(QStringLiteral("dialog")), QStringLiteral("Escape")); }},
        {"close button", [](TestView &tv) { tv.click(byRole(QStringLiteral("button"), QStringLiteral("Kapat"))); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        // A fresh mount for each case, so focus and open state from the previous case cannot carry
        // over.
        Mounted<DialogPage> m;
        m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Düzenle")));
        ASSERT_TRUE(m.tv().has(byRole(QStringLiteral("dialog"), QStringLiteral("Müvekkili düzenle"))));
        EXPECT_EQ(m.tv().focusedId(), QStringLiteral("edit-name"));
        EXPECT_EQ(m.tv().get(byRole(QStringLiteral("dialog"))).attribute(QStringLiteral("aria-modal")), QStringLiteral("true"));
        c.close(m.tv());
        EXPECT_FALSE(m.tv().has(byRole(QStringLiteral("dialog"))));
        // Focus returns to the opener id given to open(), not to whatever element had focus last.
        EXPECT_EQ(m.tv().focusedId(), QStringLiteral("open-edit"));
    }
}

TEST(Dialog, FocusIsSentAfterTheDialogIsOnThePage)
{
    Mounted<DialogPage> m;
    // -1 means no command was sent at all; otherwise each command overwrites the value, so the
    // last command decides, and 1 means the field was already in the page's HTML when that command
    // went out.
    int renderedWhenFocused = -1;
    QObject::connect(&m.tv().view(), &ViewHost::commandRequested, [&](const QJsonObject &) {
        renderedWhenFocused = m.tv().view().html().contains(QStringLiteral("id=\"edit-name\"")) ? 1 : 0;
    });
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Düzenle")));
    EXPECT_EQ(renderedWhenFocused, 1);
}

TEST(Dialog, ABusyConfirmationCannotBeClosedAndClosesWhenDone)
{
    Mounted<DialogPage> m;
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Sil")));
    // The cancel button's id is the confirmation's prefix ask plus -cancel; focus starts there and
    // not on the destructive Onayla.
    EXPECT_EQ(m.tv().focusedId(), QStringLiteral("ask-cancel")) << "the safe choice has focus";
    EXPECT_TRUE(m.tv().has(byRole(QStringLiteral("button"), QStringLiteral("İptal"))));
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Onayla")));
    // The gate now holds the action suspended, which keeps the confirmation busy for the steps
    // below.
    EXPECT_EQ(m.h().gate.started, 1);

    m.tv().press(byRole(QStringLiteral("dialog")), QStringLiteral("Escape"));
    EXPECT_TRUE(m.tv().has(byRole(QStringLiteral("dialog")))) << "Escape does not close a busy dialog";
    EXPECT_TRUE(m.tv().get(byRole(QStringLiteral("button"), QStringLiteral("Kapat"))).hasAttribute(QStringLiteral("disabled")));
    EXPECT_TRUE(m.tv().get(byRole(QStringLiteral("button"), QStringLiteral("İptal"))).hasAttribute(QStringLiteral("disabled")));
    EXPECT_TRUE(m.tv().has(byRole(QStringLiteral("button"), QStringLiteral("Siliniyor…"))));
    // A programmatic cancel is refused while the dialog is busy, just like the keyboard and the
    // buttons.
    m.h().confirm.cancel();
    m.tv().settle();
    EXPECT_TRUE(m.tv().has(byRole(QStringLiteral("dialog"))));

    // Only finishing the action closes the dialog, and focus then goes to open-delete, the opener
    // passed to ask().
    m.h().gate.open();
    m.tv().settle();
    EXPECT_FALSE(m.tv().has(byRole(QStringLiteral("dialog"))));
    EXPECT_EQ(m.tv().focusedId(), QStringLiteral("open-delete"));
}

TEST(Dialog, ConfirmationLabelsComeFromTheLanguage)
{
    // Keys other than the two labels return the given fallback, so only Onayla and İptal change.
    Mounted<DialogPage> m(Translate([](const QString &key, const QString &fallback) {
        if (key == QLatin1String("common.confirm"))
            return QStringLiteral("Confirm");
        if (key == QLatin1String("common.cancel"))
            return QStringLiteral("Cancel");
        return fallback;
    }));
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Sil")));
    EXPECT_TRUE(m.tv().has(byRole(QStringLiteral("button"), QStringLiteral("Confirm"))));
    EXPECT_TRUE(m.tv().has(byRole(QStringLiteral("button"), QStringLiteral("Cancel"))));
}

// ---- Phone and e-mail fields ---------------------------------------------------------------------

struct ContactForm {
    // The ids phone and email become the inputs' element ids, which inputWithCaret and fire look
    // up.
    ContactForm(ViewHost &view, core::Timers &) : phone(view, QStringLiteral("phone")), email(view, QStringLiteral("email")) {}
    Node render()
    {
        FieldProps p;
        p.label = QStringLiteral("Telefon");
        FieldProps e;
        e.label = QStringLiteral("E-posta");
        return el(QStringLiteral("form")).child(phone.render(p)).child(email.render(e));
    }
    PhoneField phone;
    EmailField email;
};

TEST(PhoneField, RegroupsAndKeepsTheCaretAfterTheSameDigits)
{
    struct Case {
        QString before;   // what the field showed
        QString typed;    // the input's value after the keystroke
        int caret;        // where the page says the caret is
        QString shown;
        int expectedCaret;
    };
    // The caret keeps the same number of digits to its left. Example: '555 1293 45' with caret 7
    // has 555129 before it, six digits; in the regrouped '555 129 34 5' the sixth digit ends at 7.
    // '05551' with caret 5 has five digits before it and becomes '0 555 1', where they end at 7. A
    // leading 00 is shown as +.
    const std::vector<Case> cases{
        {"", "5", 1, "5", 1},
        {"555", "5551", 4, "555 1", 5},
        {"555 123 4", "555 123 45", 10, "555 123 45", 10},
        {"555 123 45", "555 1293 45", 7, "555 129 34 5", 7},   // a digit typed in the middle
        {"555 129 34 5", "555 19 34 5", 5, "555 193 45", 5},   // a digit deleted in the middle
        {"+90 555 12", "+90 555 123", 11, "+90 555 123", 11},
        {"0555", "05551", 5, "0 555 1", 7},
        {"00905", "009055", 6, "+90 55", 6},
        {"", "+4930123456", 11, "+493 012 345 6", 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Mounted<ContactForm> m;
        // The starting text is set directly and drawn before the keystroke is sent.
        m.h().phone.setText(c.before);
        m.tv().settle();
        inputWithCaret(m.tv(), QStringLiteral("phone"), c.typed, c.caret);
        EXPECT_EQ(m.tv().valueOf(byLabel(QStringLiteral("Telefon"))), c.shown);
        // A select command is expected only when the text or the caret moved; lastSelection scans
        // every command since mounting, so -1 also proves that setText sent none.
        if (c.shown != c.typed || c.expectedCaret != c.caret)
            EXPECT_EQ(lastSelection(m.tv()), std::make_pair(c.expectedCaret, c.expectedCaret));
        else
            EXPECT_EQ(lastSelection(m.tv()).first, -1) << "nothing to move";
    }
}

TEST(PhoneField, ValidityMessageAfterLeavingTheField)
{
    const QString message = QStringLiteral("Geçerli bir telefon numarası girin (örnek: +90 555 123 45 67).");
    Mounted<ContactForm> m;
    m.tv().type(byLabel(QStringLiteral("Telefon")), QStringLiteral("555 12"));
    EXPECT_FALSE(m.tv().hasText(message)) << "not while the number is still being typed";
    // Leaving the field turns the check on; from then on the message follows each keystroke, as
    // the next type shows.
    norvak::ui::test::fire(m.tv(), QStringLiteral("phone"), QStringLiteral("focusout"));
    EXPECT_TRUE(m.tv().hasText(message));
    EXPECT_EQ(m.tv().get(byLabel(QStringLiteral("Telefon"))).attribute(QStringLiteral("aria-invalid")), QStringLiteral("true"));
    m.tv().type(byLabel(QStringLiteral("Telefon")), QStringLiteral("34567"));
    EXPECT_FALSE(m.tv().hasText(message));
    // The two typed parts give ten digits, 5551234567, which normalized() reports with +90 in
    // front.
    EXPECT_EQ(m.h().phone.normalized(), std::optional<QString>(QStringLiteral("+905551234567")));
}

TEST(EmailField, LowerCasesWhileTypingAndReportsInvalidAddresses)
{
    Mounted<ContactForm> m;
    // Upper-case letters are lowered as they are typed, with the Turkish ş kept, and the input is
    // capped at 254 characters.
    m.tv().type(byLabel(QStringLiteral("E-posta")), QStringLiteral("Av.Ayşe@Buro"));
    EXPECT_EQ(m.tv().valueOf(byLabel(QStringLiteral("E-posta"))), QStringLiteral("av.ayşe@buro"));
    EXPECT_EQ(m.tv().get(byLabel(QStringLiteral("E-posta"))).attribute(QStringLiteral("maxlength")), QStringLiteral("254"));
    norvak::ui::test::fire(m.tv(), QStringLiteral("email"), QStringLiteral("focusout"));
    EXPECT_TRUE(m.tv().hasText(QStringLiteral("Geçerli bir e-posta adresi girin")));
    // After the focusout above, adding .com clears the message while typing, with no second
    // focusout.
    m.tv().type(byLabel(QStringLiteral("E-posta")), QStringLiteral(".com"));
    EXPECT_FALSE(m.tv().hasText(QStringLiteral("Geçerli bir e-posta adresi girin")));
}

// ---- Tabs ----------------------------------------------------------------------------------------

struct TabPage {
    // mode prefixes the tab ids (mode-tab-single and so on), and single is selected at first.
    TabPage(ViewHost &view, core::Timers &) : tabs(view, QStringLiteral("mode"), QStringLiteral("single")) {}
    Node render()
    {
        // The fourth value is true only for locked, the tab the arrow keys skip; history carries
        // an extra 3 in the third slot. The panel shows the selected value.
        return tabs.render(QStringLiteral("Belge yükleme türü"),
                           {{QStringLiteral("single"), QStringLiteral("Tek belge yükle"), {}, false},
                            {QStringLiteral("locked"), QStringLiteral("Kilitli"), {}, true},
                            {QStringLiteral("multi"), QStringLiteral("Çoklu belge yükle"), {}, false},
                            {QStringLiteral("history"), QStringLiteral("Geçmiş"), QStringLiteral("3"), false}},
                           text(tabs.selected()));
    }
    Tabs tabs;
};

TEST(Tabs, ArrowHomeAndEndMoveSelectionAndFocus)
{
    struct Step {
        QString key;
        QString selected;
    };
    // Steps run in order, each starting from the state the previous one left.
    const std::vector<Step> steps{
        {"ArrowRight", "multi"}, // the disabled tab is skipped
        {"ArrowRight", "history"},
        {"ArrowRight", "single"}, // wraps
        {"ArrowLeft", "history"},
        {"Home", "single"},
        {"End", "history"},
        {"Enter", "history"}, // other keys do nothing
    };
    Mounted<TabPage> m;
    const Node &list = m.tv().get(byRole(QStringLiteral("tablist"), QStringLiteral("Belge yükleme türü")));
    // Only the four handled keys are listed; Enter, which changes nothing, is not.
    EXPECT_EQ(list.attribute(QStringLiteral("data-prevent-keys")), QStringLiteral("ArrowLeft ArrowRight Home End"));
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key.toStdString());
        // Keys are always pressed on the Tek belge yükle tab, yet each step moves on from the
        // previous selection, so the result follows the selected state and not the pressed
        // element.
        m.tv().press(byRole(QStringLiteral("tab"), QStringLiteral("Tek belge yükle")), s.key);
        EXPECT_EQ(m.h().tabs.selected(), s.selected);
        EXPECT_EQ(m.tv().focusedId(), QStringLiteral("mode-tab-") + s.selected);
        const auto tabs = m.tv().findAll(byRole(QStringLiteral("tab")));
        // After each step exactly one tab may carry tabindex 0.
        int inTabOrder = 0;
        for (const Node *t : tabs)
            inTabOrder += t->attribute(QStringLiteral("tabindex")) == QLatin1String("0");
        EXPECT_EQ(inTabOrder, 1);
    }
    EXPECT_TRUE(m.tv().has(byRole(QStringLiteral("tabpanel"))));
}

// ---- Toasts and busy buttons ---------------------------------------------------------------------

struct ToastPage {
    // The area redraws the view through this callback and closes toasts through the manual timers,
    // so advance() moves its clock.
    ToastPage(ViewHost &view, core::Timers &timers) : toasts([&view] { view.invalidate(); }, timers) {}
    Node render() { return toasts.render(); }
    ToastArea toasts;
};

TEST(Toasts, OncePerIdClosingByThemselvesUnlessSticky)
{
    Mounted<ToastPage> m;
    // The same id shown twice yields one toast, as the findAll count below checks.
    m.h().toasts.show({QStringLiteral("session-expired"), ToastKind::Error, QStringLiteral("Oturum süresi doldu"), {}});
    m.h().toasts.show({QStringLiteral("session-expired"), ToastKind::Error, QStringLiteral("Oturum süresi doldu"), {}});
    // The last field true makes this toast one that the timers leave open; only its close button
    // removes it.
    m.h().toasts.show({QStringLiteral("norvak-desktop-update"), ToastKind::Info, QStringLiteral("Norvak masaüstünün yeni sürümü yayında: v28.2.0"),
                       QStringLiteral("Ayarlar > Uygulamalar bölümünden yeni kurulum dosyasını indirip kurabilirsiniz. Verileriniz korunur."), true});
    m.h().toasts.success(QStringLiteral("Kaydedildi"));
    m.tv().settle();
    EXPECT_EQ(m.tv().findAll(byText(QStringLiteral("Oturum süresi doldu"))).size(), 1u);
    EXPECT_TRUE(m.tv().has(byRole(QStringLiteral("alert"))));
    // Time adds up: at kDefaultDurationMs the success toast is gone and the error is still shown;
    // after another kErrorDurationMs the error is gone too.
    m.tv().advance(ToastArea::kDefaultDurationMs);
    EXPECT_FALSE(m.tv().hasText(QStringLiteral("Kaydedildi")));
    EXPECT_TRUE(m.tv().hasText(QStringLiteral("Oturum süresi doldu"))) << "errors stay longer";
    m.tv().advance(ToastArea::kErrorDurationMs);
    EXPECT_FALSE(m.tv().hasText(QStringLiteral("Oturum süresi doldu")));
    m.tv().advance(24 * 3600 * 1000);
    EXPECT_TRUE(m.tv().hasText(QStringLiteral("Norvak masaüstünün yeni sürümü yayında: v28.2.0")));
    // Closing this one leaves none, because the success and error toasts already closed on their
    // own.
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Bildirimi kapat")));
    EXPECT_EQ(m.h().toasts.count(), 0);
    // Closed, the same id may be shown again.
    m.h().toasts.show({QStringLiteral("session-expired"), ToastKind::Error, QStringLiteral("Oturum süresi doldu"), {}});
    EXPECT_EQ(m.h().toasts.count(), 1);
}

struct SavePage {
    // Action needs only a redraw callback; it keeps the running state itself.
    SavePage(ViewHost &view, core::Timers &) : save([&view] { view.invalidate(); }) {}
    // A new gate action is made on each render; the button shows Kaydediliyor… and is disabled
    // while a run is pending.
    Node render() { return save.button(QStringLiteral("Kaydet"), QStringLiteral("Kaydediliyor…"), gate.action()); }
    Gate gate;
    Action save;
};

TEST(Action, BusyLabelAndNoSecondRunWhileRunning)
{
    Mounted<SavePage> m;
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Kaydet")));
    const Node &busy = m.tv().get(byRole(QStringLiteral("button"), QStringLiteral("Kaydediliyor…")));
    EXPECT_TRUE(busy.hasAttribute(QStringLiteral("disabled")));
    // run() answers false while a run is pending, and started stays 1, so the second body never
    // began.
    EXPECT_FALSE(m.h().save.run(m.h().gate.action())) << "re-entry guard";
    EXPECT_EQ(m.h().gate.started, 1);
    m.h().gate.open();
    m.tv().settle();
    // Once the gate finishes, the button shows its label again and is enabled.
    EXPECT_FALSE(m.tv().get(byRole(QStringLiteral("button"), QStringLiteral("Kaydet"))).hasAttribute(QStringLiteral("disabled")));
}

} // namespace
