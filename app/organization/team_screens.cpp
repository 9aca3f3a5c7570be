/*
 * Registers three routed screens for an office's team: the team table, the invitation form and a
 * per-member usage report. All three share one TeamHolder per workspace, found again by object
 * name, which carries the TeamService and a one-shot message the invitation form leaves for the
 * team table. Every load or write runs as a coroutine that, after its await, checks a weak "alive"
 * flag and usually a generation counter, so results for a destroyed screen or an older request are
 * dropped. The team table resolves the viewer's authority first, then loads members, invitations
 * (managers only) and credits (usage readers only), and merges them through buildTeamRows.
 * Permission checks come from the team_rules helpers and are repeated just before each write.
 */
#include "app/organization/team_screens.h"

#include "app/auth/onboarding.h"
#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"
#include "app/core/offices/permissions.h"
#include "app/core/timers.h"
#include "app/organization/team_rules.h"
#include "app/organization/team_service.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/charts.h"
#include "app/ui/components/common.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/fields.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/screen.h"
#include "app/ui/view_host.h"

#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <cmath>
#include <memory>

namespace norvak::organization {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

// What the team screens share: the operations, and the message the new member page leaves for
// the team page.
class TeamHolder : public QObject {
public:
    // Parented to the workspace, so the holder and its service live exactly as long as the
    // workspace; the service is built on the workspace's API client.
    TeamHolder(shell::Workspace &w) : QObject(&w), service(w.services().api)
    {
        // installTeam looks for a direct child with this exact name to decide whether the team
        // screens are already installed.
        setObjectName(QStringLiteral("norvak-team"));
    }
    TeamService service;
    // Written by NewMemberScreen after a successful invitation. TeamPageScreen's constructor takes
    // it out with std::exchange, so the message appears on one team page only.
    QString invitationMessage;
};

// Two non-owning pointers, copied by value into every screen and route factory. They stay valid
// while the workspace lives, because the holder is the workspace's child.
struct TeamContext {
    shell::Workspace *workspace = nullptr;
    TeamHolder *holder = nullptr;
    ui::ViewHost &view() const { return workspace->view(); }
    shell::AppServices &services() const { return workspace->services(); }
    TeamService &service() const { return holder->service; }
    // Falls back to 0 when no office is active. That 0 is what buildTeamRows and canRemoveRow then
    // receive.
    qint64 officeId() const { return services().office.getActiveOrganizationId().value_or(0); }
    std::optional<qint64> userId() const
    {
        // A screen may be shown with no signed-in user; the permission helpers then get nullopt as
        // the viewer id.
        const auto &user = services().session.currentUser();
        return user ? std::optional<qint64>(user->id) : std::nullopt;
    }
    void navigate(const QString &path) const { workspace->router().navigate(path); }
};

// Shows the service's user-facing message only when the exception is a core::ApiError carrying a
// non-empty message; any other exception type, or an empty message, yields the caller's fallback
// text.
QString errorText(const std::exception &error, const QString &fallback)
{
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && !api->userMessage().isEmpty())
        return api->userMessage();
    return fallback;
}

// The class attribute is set only for a non-empty cls, so the default gives a bare paragraph.
Node paragraph(const QString &text, const QString &cls = {})
{
    Node p = el(QStringLiteral("p")).add(text);
    if (!cls.isEmpty())
        p.cls(cls);
    return p;
}

// The href and the click handler both point at the team route, so the link works as a real anchor
// and also navigates through the router.
Node backLink(const TeamContext &ctx)
{
    return linkButton(
        QStringLiteral("Ekip"), QStringLiteral("#/app/team"),
        [ctx](const ui::Event &) { ctx.navigate(QStringLiteral("/app/team")); }, buttonOptions(ButtonKind::Ghost));
}

// A select whose options may be disabled (the member's current role the viewer may not give).
struct SelectOption {
    // Compared against FieldProps::value by selectControl to decide which option is marked
    // selected.
    QString value;
    QString label;
    bool disabled = false;
};
// Unlike selectField, each option can be disabled on its own. The role dialog uses this to keep a
// member's current role visible even when the viewer may not assign it, without letting it be
// picked.
Node selectControl(const FieldProps &props, const std::vector<SelectOption> &options, ui::Handler onChange)
{
    Node select = el(QStringLiteral("select"))
                      .cls(QStringLiteral("input input--select"))
                      .id(props.id)
                      .attr(QStringLiteral("name"), props.id);
    describeControl(select, props);
    select.flag(QStringLiteral("disabled"), props.disabled);
    for (const SelectOption &o : options) {
        Node option = el(QStringLiteral("option")).attr(QStringLiteral("value"), o.value).add(o.label);
        // Only options whose value equals props.value get the selected flag; if nothing matches,
        // no option is flagged.
        option.flag(QStringLiteral("selected"), o.value == props.value);
        option.flag(QStringLiteral("disabled"), o.disabled);
        select.child(std::move(option));
    }
    // The handler gets the change event; callers read the chosen option from e.value.
    select.on(QStringLiteral("change"), std::move(onChange));
    return fieldFrame(props, std::move(select));
}

// A small line icon for the row actions; the button carries the accessible name.
Node lineIcon(const QString &path)
{
    // The path strings below are drawn inside this 24-by-24 box. aria-hidden together with
    // focusable=false keeps the graphic out of the accessibility tree and the tab order.
    return el(QStringLiteral("svg"))
        .cls(QStringLiteral("icon"))
        .attr(QStringLiteral("viewbox"), QStringLiteral("0 0 24 24"))
        .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
        .attr(QStringLiteral("focusable"), QStringLiteral("false"))
        .child(el(QStringLiteral("path")).attr(QStringLiteral("d"), path));
}
// SVG path data for the three row-action icons. Each constant is handed to iconAction as its path
// argument and drawn by lineIcon.
const QString kCreditIcon = QStringLiteral(
    "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM15 9h-4.5a1.5 1.5 0 0 0 0 3h3a1.5 1.5 0 0 1 0 3H9M12 7v2M12 15v2");
const QString kRoleIcon = QStringLiteral("M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6zM9 12l2 2 4-4");
const QString kUsageIcon = QStringLiteral("M4 20h16M7 16v-5M12 16V7M17 16v-8");

// With link set, an anchor carrying href is rendered, which the usage action uses so the target is
// a real address. Otherwise a button with type=button is rendered, which can never submit an
// enclosing form. The click handler is attached in both cases.
Node iconAction(const QString &id, const QString &name, const QString &tooltip, const QString &path,
                ui::Handler onClick, bool link = false, const QString &href = {})
{
    Node n = el(link ? QStringLiteral("a") : QStringLiteral("button"))
                 .cls(QStringLiteral("icon-button team-icon"))
                 .id(id)
                 .attr(QStringLiteral("aria-label"), name)
                 .attr(QStringLiteral("title"), tooltip);
    if (link)
        n.attr(QStringLiteral("href"), href);
    else
        n.attr(QStringLiteral("type"), QStringLiteral("button"));
    return n.on(QStringLiteral("click"), std::move(onClick)).child(lineIcon(path));
}

// ---- credit-limit fieldset ------------------------------------------------------------------------

struct LimitChoice {
    // Defaults are what a fresh invitation form shows: no member limit, a suggested amount of
    // "100" and a monthly period.
    bool limited = false;
    QString amount = QStringLiteral("100");
    QString period = QStringLiteral("MONTHLY");
    // While unlimited the amount text is ignored, so any text counts as valid. When limited, "abc"
    // or "2147483648" is invalid and "007" is valid (seven).
    bool amountValid() const { return !limited || parseCreditAmount(amount).has_value(); }
};

// A stateless renderer. Each handler copies the choice captured at render time, changes one field
// and passes the copy to `changed`. The caller must store that copy and re-render; otherwise the
// next event would start again from the old choice.
Node limitFieldset(const QString &idPrefix, const LimitChoice &choice, bool invitationForm, bool disabled,
                   std::function<void(LimitChoice)> changed, ui::ViewHost &view)
{
    Node set = el(QStringLiteral("fieldset")).cls(QStringLiteral("team-limit"));
    // The disabled flag is set on the fieldset and again on each radio below, so the inputs are
    // locked during saves and for viewers who may not edit.
    set.flag(QStringLiteral("disabled"), disabled);
    set.child(el(QStringLiteral("legend")).cls(QStringLiteral("sr-only")).add(QStringLiteral("Üye kredi limiti")));
    Node kinds = el(QStringLiteral("div"))
                     .cls(QStringLiteral("team-limit__kinds"))
                     .attr(QStringLiteral("role"), QStringLiteral("radiogroup"))
                     .attr(QStringLiteral("aria-label"), QStringLiteral("Limit türü"));
    // Each radio's id is the prefix, "-kind-" and its value. All radios share one name, which lets
    // the browser treat the pair as a single group.
    const auto radio = [&](const QString &value, const QString &label, bool checked) {
        const QString id = idPrefix + QStringLiteral("-kind-") + value;
        Node input = el(QStringLiteral("input"))
                         .id(id)
                         .attr(QStringLiteral("type"), QStringLiteral("radio"))
                         .attr(QStringLiteral("name"), idPrefix + QStringLiteral("-kind"))
                         .attr(QStringLiteral("value"), value);
        input.flag(QStringLiteral("checked"), checked);
        input.flag(QStringLiteral("disabled"), disabled);
        // Only `limited` changes. The amount and period in the copy are kept, so switching to
        // unlimited and back restores the amount already typed.
        input.on(QStringLiteral("change"), [choice, changed, value](const ui::Event &) {
            LimitChoice next = choice;
            next.limited = value == QLatin1String("limited");
            changed(next);
        });
        return el(QStringLiteral("label"))
            .cls(QStringLiteral("team-limit__kind"))
            .attr(QStringLiteral("for"), id)
            .child(std::move(input))
            .child(ui::text(label));
    };
    kinds.child(el(QStringLiteral("span")).cls(QStringLiteral("team-limit__label")).add(QStringLiteral("Limit türü")));
    // Same radio value, different wording: on the invitation form "unlimited" means no new limit
    // is set for the invitee.
    kinds.child(
        radio(QStringLiteral("unlimited"),
              invitationForm ? QStringLiteral("Yeni limit belirleme") : QStringLiteral("Üye limiti yok · Büro havuzu"),
              !choice.limited));
    kinds.child(radio(QStringLiteral("limited"), QStringLiteral("Kredi limiti belirle"), choice.limited));
    set.child(std::move(kinds));
    // The period select, the amount field and their hints are built only for a limited choice; an
    // unlimited choice gets a single explanatory paragraph instead.
    if (choice.limited) {
        FieldProps period;
        period.id = idPrefix + QStringLiteral("-period");
        period.label = QStringLiteral("Limit dönemi");
        period.value = choice.period;
        period.disabled = disabled;
        std::vector<Option> periods;
        // Options follow kLimitPeriods' order, each labelled with limitPeriodLabel.
        for (const QString &p : kLimitPeriods)
            periods.push_back({p, limitPeriodLabel(p)});
        set.child(selectField(period, periods, [choice, changed](const ui::Event &e) {
            LimitChoice next = choice;
            next.period = e.value;
            changed(next);
        }));
        FieldProps amount;
        amount.id = idPrefix + QStringLiteral("-amount");
        amount.label = QStringLiteral("Kredi limiti");
        amount.value = choice.amount;
        amount.type = QStringLiteral("number");
        amount.inputMode = QStringLiteral("numeric");
        amount.required = true;
        amount.disabled = disabled;
        // The range message appears only while the amount fails parseCreditAmount, for example
        // "-5", "1.5" or "3000000000".
        if (!choice.amountValid())
            amount.message = QStringLiteral("0 ile 2.147.483.647 arasında bir tam sayı girin.");
        Node field = textField(amount, [choice, changed](const ui::Event &e) {
            LimitChoice next = choice;
            next.amount = e.value;
            changed(next);
        });
        set.child(std::move(field));
        // The rule text follows the currently selected period, so it changes as soon as the period
        // select changes.
        set.child(paragraph(limitPeriodRule(choice.period), QStringLiteral("field-hint")));
        set.child(paragraph(QStringLiteral("0 kredi yeni kredili işlemleri kapatır; başlamış işlemler tamamlanabilir."),
                            QStringLiteral("field-hint")));
    } else {
        // The unlimited hint depends on the form: invitations explain that a re-invited member
        // keeps an existing limit, while the member dialog explains the shared office pool.
        set.child(paragraph(
            invitationForm
                ? QStringLiteral(
                      "Yeni üyeler büro havuzunu kullanır. Yeniden davet edilen üyenin mevcut kredi limiti korunur.")
                : QStringLiteral("Üye için ek sınır yoktur; büronun ortak kredileri ve paket sınırları geçerlidir."),
            QStringLiteral("field-hint")));
    }
    Q_UNUSED(view);
    return set;
}

// ---- team page ----------------------------------------------------------------------------------

class TeamPageScreen final : public ui::Screen {
public:
    // The office id is captured once here. The filter passes every row for an empty search;
    // otherwise it lower-cases the name, e-mail, role label and raw status with turkishLower and
    // looks for the search text in each. The third argument is ignored.
    explicit TeamPageScreen(TeamContext ctx)
        : m_ctx(ctx), m_officeId(ctx.officeId()),
          m_list(ctx.view(), ctx.services().timers(), QStringLiteral("team-list"),
                 [](const TeamRow &row, const QString &search, const QMap<QString, QString> &) {
                     if (search.isEmpty())
                         return true;
                     for (const QString &field : {row.name, row.email, teamRoleLabel(row.roleKey), row.status})
                         if (core::turkishLower(field).contains(search))
                             return true;
                     return false;
                 }),
          m_roleDialog(ctx.view(), QStringLiteral("team-role-dialog")),
          m_removeDialog(ctx.view(), QStringLiteral("team-remove-dialog")),
          m_limitDialog(ctx.view(), QStringLiteral("team-limit-dialog"))
    {
        // Emptying the holder's message here means a later visit to the team page does not show
        // the same invitation notice again.
        m_carried = std::exchange(ctx.holder->invitationMessage, QString());
        // Each dialog re-renders the page when it closes, so its node disappears from the next
        // render.
        m_roleDialog.onClosed = [this] { m_ctx.view().invalidate(); };
        m_removeDialog.onClosed = [this] { m_ctx.view().invalidate(); };
        m_limitDialog.onClosed = [this] { m_ctx.view().invalidate(); };
        // Starts the load chain: members, invitations and credits are requested only after the
        // authority is known.
        loadAuthority();
    }

    Node render() override
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page team-page"));
        std::vector<Node> actions;
        // The invite action is offered only to managers, matching the check NewMemberScreen makes
        // before showing its form.
        if (m_authority.manager)
            actions.push_back(linkButton(
                QStringLiteral("Yeni üye"), QStringLiteral("#/app/team/new"),
                [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/team/new")); },
                buttonOptions(ButtonKind::Primary)));
        page.child(pageHeader(QStringLiteral("Çalışma alanı"), QStringLiteral("Ekip"), std::move(actions)));
        // A fresh success message takes precedence. The carried invitation message shows again
        // whenever m_success is empty (resend clears it) until a successful removal clears it for
        // good.
        const QString success = !m_success.isEmpty() ? m_success : m_carried;
        if (!success.isEmpty())
            page.child(notice(Tone::Success, success));
        if (!m_pageError.isEmpty())
            page.child(notice(Tone::Danger, m_pageError));
        // The credit failure notice appears only for viewers who could see credits; its retry
        // reloads just the credits.
        if (canReadUsage() && m_creditsFailed)
            page.child(notice(
                Tone::Danger, QStringLiteral("Üye kredileri yüklenemedi"),
                QStringLiteral("Kullanım ve limit bilgileri için tekrar deneyin."),
                {button(QStringLiteral("Kredileri tekrar yükle"), [this](const ui::Event &) { loadCredits(); })}));
        // Shown only to managers, because only they request invitations. The members table still
        // renders below it.
        if (m_authority.manager && m_invitationsFailed)
            page.child(notice(
                Tone::Danger, QStringLiteral("Bekleyen davetler yüklenemedi"),
                QStringLiteral("Aktif üyeler aşağıda gösteriliyor. Davetleri görmek için tekrar deneyin."),
                {button(QStringLiteral("Davetleri tekrar yükle"), [this](const ui::Event &) { loadInvitations(); })}));
        page.child(card(tableBody()));
        if (canReadUsage()) {
            QString foot = QStringLiteral("Kullanım, üyenin seçili limit dönemine göre gösterilir. Üye limitleri ortak "
                                          "büro havuzuna ek sınır koyar.");
            // A missing "unattributedUsed" reads as 0, so the extra sentence is left out.
            const qint64 unattributed = m_credits.value(QStringLiteral("unattributedUsed")).toInteger();
            if (unattributed > 0)
                foot += QStringLiteral(" Paket döneminde üyeye bağlanmamış geçmiş kullanım: %1 kredi.")
                            .arg(core::formatNumber(double(unattributed)));
            page.child(paragraph(foot, QStringLiteral("team-footnote")));
        }
        page.child(roleDialog());
        page.child(removeDialog());
        page.child(limitDialog());
        return page;
    }

private:
    // Returns false until the authority carries a membership. It passes the membership's trimmed
    // upper-case role and whichever of the two reading permissions the user holds; super
    // administrator standing is always given as false here, while the usage page passes the real
    // value.
    bool canReadUsage() const
    {
        if (!m_authority.membership)
            return false;
        const auto &user = m_ctx.services().session.currentUser();
        QStringList held;
        for (const QString &key : {QStringLiteral("NORVAK_MEMBERS_READ"), QStringLiteral("NORVAK_USAGE_READ")})
            if (core::hasPermission(user, key))
                held << key;
        return canReadMemberUsage(m_authority.membership->roleKey.trimmed().toUpper(), held, false);
    }

    // Rebuilds every row from the three stored sources on each change. Invitations are merged only
    // for managers, and expiry is judged against the time they were fetched.
    void rebuildRows()
    {
        m_list.setItems(
            buildTeamRows(m_members, m_invitations, m_officeId, m_authority.manager, m_invitationsFetchedAt));
        m_ctx.view().invalidate();
    }

    // ---- loading ----
    void loadAuthority()
    {
        // The increment makes any earlier authority request stale, so only the newest result is
        // applied.
        m_authorityLoading = true;
        runAuthority(++m_authorityGeneration);
    }
    // The context is copied before the await. A failed membership read leaves the list empty,
    // which resolveTeamAuthority turns into no authority. After applying the result, the dependent
    // loads start, because which of them run depends on the authority just resolved.
    QCoro::Task<> runAuthority(quint64 generation)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamContext ctx = m_ctx;
        QList<core::PlatformMembership> memberships;
        try {
            memberships = co_await ctx.services().memberships.getCurrent();
        } catch (...) {
            // A failed read counts as no authority.
        }
        // m_alive dies with the screen, so a failed lock means the screen is gone and no member
        // may be touched. A generation mismatch means a newer authority load has begun.
        if (!alive.lock() || generation != m_authorityGeneration)
            co_return;
        m_authority = resolveTeamAuthority(memberships, m_officeId, ctx.services().session.currentUser());
        m_authorityLoading = false;
        loadMembers();
        if (m_authority.manager)
            loadInvitations();
        if (canReadUsage())
            loadCredits();
        // Rows are rebuilt at once so the invitation filter follows the new manager flag before
        // the other loads finish.
        rebuildRows();
    }

    void loadMembers()
    {
        m_membersLoading = true;
        m_membersFailed = false;
        // Bumping the generation discards the result of a members request that is still in flight.
        runMembers(++m_membersGeneration);
    }
    // The service reference points into the holder, which outlives the screen, so it stays valid
    // across the await.
    QCoro::Task<> runMembers(quint64 generation)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamService &service = m_ctx.service();
        QJsonArray members;
        bool failed = false;
        try {
            members = co_await service.members();
        } catch (...) {
            failed = true;
        }
        if (!alive.lock() || generation != m_membersGeneration)
            co_return;
        m_membersLoading = false;
        m_membersFailed = failed;
        // On failure the previous member list is kept, but tableBody shows the error state while
        // m_membersFailed is set.
        if (!failed)
            m_members = members;
        rebuildRows();
    }

    void loadInvitations()
    {
        m_invitationsLoading = true;
        m_invitationsFailed = false;
        runInvitations(++m_invitationsGeneration);
    }
    // On success the fetch time is stamped in UTC from the shared timer clock. buildTeamRows
    // compares each invitation's expiry with that stamp, so expiry reflects the moment of fetching
    // rather than the moment of rendering.
    QCoro::Task<> runInvitations(quint64 generation)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamService &service = m_ctx.service();
        QJsonArray invitations;
        bool failed = false;
        try {
            invitations = co_await service.memberInvitations();
        } catch (...) {
            failed = true;
        }
        if (!alive.lock() || generation != m_invitationsGeneration)
            co_return;
        m_invitationsLoading = false;
        m_invitationsFailed = failed;
        if (!failed) {
            m_invitations = invitations;
            m_invitationsFetchedAt =
                QDateTime::fromMSecsSinceEpoch(m_ctx.services().timers().nowMs(), QTimeZone::utc());
        }
        rebuildRows();
    }

    void loadCredits()
    {
        m_creditsLoading = true;
        m_creditsFailed = false;
        runCredits(++m_creditsGeneration);
    }
    // Credits feed only the credit cells and the footnote, so a plain re-render is enough and the
    // rows are not rebuilt.
    QCoro::Task<> runCredits(quint64 generation)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamService &service = m_ctx.service();
        QJsonObject credits;
        bool failed = false;
        try {
            credits = co_await service.memberCredits();
        } catch (...) {
            failed = true;
        }
        if (!alive.lock() || generation != m_creditsGeneration)
            co_return;
        m_creditsLoading = false;
        m_creditsFailed = failed;
        if (!failed)
            m_credits = credits;
        m_ctx.view().invalidate();
    }

    // Linear search through credits.members. The numeric membershipId is compared with the row id
    // as a decimal string, so membershipId 42 matches row id "42". A missing or non-numeric
    // membershipId reads as 0.
    std::optional<QJsonObject> creditEntry(const TeamRow &row) const
    {
        for (const QJsonValue &v : m_credits.value(QStringLiteral("members")).toArray())
            if (QString::number(v.toObject().value(QStringLiteral("membershipId")).toInteger()) == row.id)
                return v.toObject();
        return std::nullopt;
    }

    // ---- table ----
    Node tableBody()
    {
        // The spinner covers the table while authority or members are loading, and also for
        // managers whose invitations are loading with none fetched yet. A reload that already has
        // invitations keeps the table visible.
        if (m_authorityLoading || m_membersLoading ||
            (m_authority.manager && m_invitationsLoading && m_invitations.isEmpty()))
            return loadingState(QStringLiteral("Ekip yükleniyor…"));
        // A members failure replaces the table, even when invitations loaded, and offers a retry
        // of the members request only.
        if (m_membersFailed)
            return errorState(QStringLiteral("Ekip yüklenemedi"),
                              QStringLiteral("Üye listeleme yetkinizi ve bağlantınızı kontrol edin."),
                              [this](const ui::Event &) { loadMembers(); });
        // Counts all rows, not the filtered ones; the paged list shows its own text when only the
        // search finds nothing.
        if (m_list.items().empty())
            return emptyState(QStringLiteral("Bu hukuk bürosunda listelenecek ekip üyesi yok."));
        ListTexts texts;
        texts.caption = QStringLiteral("Ekip tablosu");
        texts.searchLabel = QStringLiteral("Üye, e-posta veya rol ara");
        texts.emptyFiltered = QStringLiteral("Aramanızla eşleşen ekip üyesi yok.");
        texts.emptyAll = QStringLiteral("Bu hukuk bürosunda listelenecek ekip üyesi yok.");
        std::vector<Column<TeamRow>> columns;
        columns.push_back(
            {QStringLiteral("Üye"), [](const TeamRow &r) { return el(QStringLiteral("strong")).add(r.name); }, {}});
        columns.push_back({QStringLiteral("E-posta"),
                           [](const TeamRow &r) { return ui::text(r.email.isEmpty() ? QStringLiteral("—") : r.email); },
                           {}});
        columns.push_back(
            {QStringLiteral("Rol"), [](const TeamRow &r) { return ui::text(teamRoleLabel(r.roleKey)); }, {}});
        // Both credit columns come and go together with the usage permission.
        const bool usage = canReadUsage();
        if (usage) {
            columns.push_back({QStringLiteral("Kullanılan kredi"), [this](const TeamRow &r) { return usedCell(r); },
                               QStringLiteral("num")});
            columns.push_back({QStringLiteral("Kredi limiti"), [this](const TeamRow &r) { return limitCell(r); }, {}});
        }
        columns.push_back({QStringLiteral("Durum"),
                           [](const TeamRow &r) { return statusChip(teamStatusLabel(r.status), statusTone(r.status)); },
                           {}});
        // The action column is added only when at least one kind of action can exist for this
        // viewer.
        if (m_authority.manager || usage)
            columns.push_back({QStringLiteral("İşlem"), [this](const TeamRow &r) { return actionsCell(r); },
                               QStringLiteral("actions")});
        // tabindex -1 lets the region receive focus from code without adding it to the tab order.
        Node region = el(QStringLiteral("div"))
                          .cls(QStringLiteral("team-table"))
                          .id(QStringLiteral("team-table"))
                          .attr(QStringLiteral("role"), QStringLiteral("region"))
                          .attr(QStringLiteral("aria-label"), QStringLiteral("Ekip tablosu"))
                          .attr(QStringLiteral("tabindex"), QStringLiteral("-1"));
        // The "m" or "i" prefix keeps a member and an invitation that share an id apart, for
        // example "m7" and "i7".
        region.child(m_list.render(texts, {}, columns, [](const TeamRow &r) {
            return (r.isMember() ? QStringLiteral("m") : QStringLiteral("i")) + r.id;
        }));
        return region;
    }

    // Invitations have no usage. A member without a credit entry shows a loading text while
    // credits load, otherwise a dash; the reserved count appears only when it is above zero.
    Node usedCell(const TeamRow &r) const
    {
        if (!r.isMember())
            return ui::text(QStringLiteral("—"));
        const auto entry = creditEntry(r);
        if (!entry)
            return ui::text(m_creditsLoading ? QStringLiteral("Yükleniyor…") : QStringLiteral("—"));
        Node cell = el(QStringLiteral("div")).cls(QStringLiteral("team-credit"));
        cell.child(el(QStringLiteral("span")).add(core::formatNumber(entry->value(QStringLiteral("used")))));
        const qint64 reserved = entry->value(QStringLiteral("reserved")).toInteger();
        if (reserved > 0)
            cell.child(el(QStringLiteral("small"))
                           .add(QStringLiteral("%1 işlemde").arg(core::formatNumber(double(reserved)))));
        return cell;
    }

    // For an invitation, a string period means the invitation carries a limit choice: a numeric
    // limit is shown, a missing one reads as the office pool. Any other period value means no new
    // limit. For a member, a null or absent limit means the office pool, and a limit of 0 adds a
    // note that usage is closed.
    Node limitCell(const TeamRow &r) const
    {
        Node cell = el(QStringLiteral("div")).cls(QStringLiteral("team-credit"));
        if (!r.isMember()) {
            if (r.invitedCreditPeriod.isString()) {
                cell.child(el(QStringLiteral("span"))
                               .add(r.invitedCreditLimit.isDouble() ? core::formatNumber(r.invitedCreditLimit)
                                                                    : QStringLiteral("Büro havuzu")));
                cell.child(el(QStringLiteral("small"))
                               .add(limitPeriodLabel(r.invitedCreditPeriod.toString()) +
                                    QStringLiteral(" · Katılınca uygulanır")));
            } else {
                cell.child(el(QStringLiteral("span")).add(QStringLiteral("Yeni limit yok")));
                cell.child(el(QStringLiteral("small")).add(QStringLiteral("Mevcut üye limiti korunur")));
            }
            return cell;
        }
        const auto entry = creditEntry(r);
        if (!entry)
            return ui::text(m_creditsLoading ? QStringLiteral("Yükleniyor…") : QStringLiteral("—"));
        const QJsonValue limit = entry->value(QStringLiteral("limit"));
        if (limit.isNull() || limit.isUndefined()) {
            cell.child(el(QStringLiteral("span")).add(QStringLiteral("Büro havuzu")));
            return cell;
        }
        cell.child(el(QStringLiteral("span")).add(core::formatNumber(limit)));
        QString under = limitPeriodLabel(entry->value(QStringLiteral("limitPeriod")).toString());
        if (limit.toInteger() == 0)
            under += QStringLiteral(" · Kullanım kapalı");
        cell.child(el(QStringLiteral("small")).add(under));
        return cell;
    }

    // "Usable" means an active member with an active user. The credit button needs the owner, a
    // usable member with a credit entry and no credit load running. The usage link needs usage
    // rights and a usable member. The remove button follows canRemoveRow, and resend is offered on
    // invitations to managers.
    Node actionsCell(const TeamRow &r)
    {
        Node cell = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
        const bool usage = canReadUsage();
        // Status is compared trimmed and lower-cased, so "ACTIVE" and " active " both count.
        const bool usable = r.isMember() && r.activeUser && r.status.trimmed().toLower() == QLatin1String("active");
        const QString key = (r.isMember() ? QStringLiteral("m") : QStringLiteral("i")) + r.id;
        if (m_authority.owner && usable && creditEntry(r) && !m_creditsLoading) {
            cell.child(iconAction(
                QStringLiteral("team-credit-") + key, QStringLiteral("%1 kredi limitini düzenle").arg(r.name),
                QStringLiteral("Kredi limitini düzenle"), kCreditIcon, [this, r](const ui::Event &) { openLimit(r); }));
        }
        if (canChangeMemberRole(r, m_authority, m_ctx.userId())) {
            cell.child(iconAction(QStringLiteral("team-role-") + key, QStringLiteral("%1 rolünü değiştir").arg(r.name),
                                  QStringLiteral("Rol ve izinleri düzenle"), kRoleIcon,
                                  [this, r](const ui::Event &) { openRole(r); }));
        }
        if (usage && usable) {
            const QString path = QStringLiteral("/app/team/") + r.id;
            cell.child(iconAction(
                QStringLiteral("team-usage-") + key, QStringLiteral("%1 kullanım detayını gör").arg(r.name),
                QStringLiteral("Kullanım detayını gör"), kUsageIcon,
                [this, path](const ui::Event &) { m_ctx.navigate(path); }, true, QStringLiteral("#") + path));
        }
        // When removal is not allowed, a hidden dash fills the cell, except on a usage reader's
        // member row, whose cell may already hold other actions.
        if (canRemoveRow(r, m_authority, m_ctx.userId(), m_ctx.officeId())) {
            ButtonOptions o = buttonOptions(ButtonKind::Danger, m_removing, QStringLiteral("team-remove-") + key, true);
            cell.child(button(
                r.isMember() ? QStringLiteral("Ekipten çıkar") : QStringLiteral("Daveti iptal et"),
                [this, r](const ui::Event &) { openRemove(r); }, o));
        } else if (!usage || !r.isMember()) {
            cell.child(el(QStringLiteral("span"))
                           .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                           .add(QStringLiteral("—")));
        }
        if (!r.isMember() && m_authority.manager) {
            // Every resend button is disabled while any single resend or any removal runs; only
            // the row being resent shows the sending label.
            const bool running = m_resendingId == r.id;
            ButtonOptions o = buttonOptions(ButtonKind::Secondary, !m_resendingId.isEmpty() || m_removing,
                                            QStringLiteral("team-resend-") + key, true);
            cell.child(button(
                running ? QStringLiteral("Gönderiliyor…") : QStringLiteral("Yeniden gönder"),
                [this, r](const ui::Event &) { resend(r); }, o));
        }
        return cell;
    }

    // ---- resend ----
    void resend(const TeamRow &row)
    {
        // Only one resend at a time, and never during a removal. Both page messages are cleared so
        // the outcome replaces them.
        if (!m_resendingId.isEmpty() || m_removing)
            return;
        m_resendingId = row.id;
        m_success.clear();
        m_pageError.clear();
        m_ctx.view().invalidate();
        runResend(row);
    }
    // The row is taken by value so the coroutine keeps its own copy. There is no generation check:
    // each resend that finishes while the screen exists applies its outcome.
    QCoro::Task<> runResend(TeamRow row)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamService &service = m_ctx.service();
        QString error;
        try {
            co_await service.resendMemberInvitation(row.id);
        } catch (const std::exception &e) {
            error = errorText(e, QStringLiteral("Davet yeniden gönderilemedi. Listeyi yenileyip tekrar deneyin."));
        }
        if (!alive.lock())
            co_return;
        m_resendingId.clear();
        if (error.isEmpty()) {
            // An invitation row with no e-mail falls back to a generic word in place of the
            // address.
            m_success = QStringLiteral("%1 adresine yeni davet bağlantısı gönderildi. Önceki bağlantı artık geçersiz.")
                            .arg(row.email.isEmpty() ? QStringLiteral("Davet") : row.email);
            // Invitations are reloaded after a successful resend so the table reflects the
            // service's current data.
            loadInvitations();
        } else {
            m_pageError = error;
        }
        m_ctx.view().invalidate();
    }

    // ---- removal ----
    void openRemove(const TeamRow &row)
    {
        // A copy of the row is kept, so later list reloads do not change what the dialog describes
        // or what gets removed.
        m_removeRow = row;
        m_removeError.clear();
        // The open call receives the id of the row's remove button, built with the same "m" or "i"
        // prefix used for the table keys.
        m_removeDialog.open(QStringLiteral("team-remove-") +
                            (row.isMember() ? QStringLiteral("m") : QStringLiteral("i")) + row.id);
        m_ctx.view().invalidate();
    }
    Node removeDialog()
    {
        // Renders nothing unless the dialog is open and a row was chosen.
        if (!m_removeDialog.isOpen() || !m_removeRow)
            return ui::fragment();
        const TeamRow &r = *m_removeRow;
        const bool member = r.isMember();
        Node body = el(QStringLiteral("div"));
        if (!m_removeError.isEmpty())
            body.child(notice(Tone::Danger, m_removeError));
        std::vector<Node> footer;
        footer.push_back(button(
            QStringLiteral("Vazgeç"),
            [this](const ui::Event &) {
                m_removeDialog.close();
                m_ctx.view().invalidate();
            },
            buttonOptions(ButtonKind::Secondary, m_removing)));
        footer.push_back(button(
            m_removing ? QStringLiteral("İşleniyor…")
                       : (member ? QStringLiteral("Ekipten çıkar") : QStringLiteral("Daveti iptal et")),
            [this](const ui::Event &) { confirmRemove(); }, buttonOptions(ButtonKind::Danger, m_removing)));
        // A member's text names the e-mail, or the name when the e-mail is empty; an invitation's
        // text always names the e-mail.
        const QString description =
            member ? QStringLiteral("%1 bu hukuk bürosuna erişemeyecek. Kullanıcı hesabı, diğer bürolardaki üyelikleri "
                                    "ve mevcut kayıtlar silinmez. Daha sonra yeniden davet edebilirsiniz.")
                         .arg(r.email.isEmpty() ? r.name : r.email)
                   : QStringLiteral("%1 adresine gönderilen davet bağlantısı artık kullanılamayacak. Daha sonra "
                                    "yeniden davet gönderebilirsiniz.")
                         .arg(r.email);
        return m_removeDialog.render(member ? QStringLiteral("Ekip üyesi çıkarılsın mı?")
                                            : QStringLiteral("Ekip daveti iptal edilsin mi?"),
                                     std::move(body), std::move(footer), description, QStringLiteral("small"));
    }
    void confirmRemove()
    {
        // Permission is checked again at confirmation time against the current authority and
        // active office, so a dialog opened under different rights cannot remove anything.
        if (!m_removeRow || m_removing || !canRemoveRow(*m_removeRow, m_authority, m_ctx.userId(), m_ctx.officeId()))
            return;
        m_removing = true;
        m_success.clear();
        m_removeDialog.setBusy(true);
        m_ctx.view().invalidate();
        runRemove(*m_removeRow);
    }
    // Members and invitations use different service calls; the error fallback also differs by
    // kind.
    QCoro::Task<> runRemove(TeamRow row)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamService &service = m_ctx.service();
        QString error;
        try {
            if (row.isMember())
                co_await service.removeMember(row.id);
            else
                co_await service.revokeMemberInvitation(row.id);
        } catch (const std::exception &e) {
            error = errorText(
                e, row.isMember()
                       ? QStringLiteral("Ekip üyesi çıkarılamadı. Lütfen tekrar deneyin.")
                       : QStringLiteral("Ekip daveti iptal edilemedi. Lütfen listeyi yenileyip tekrar deneyin."));
        }
        if (!alive.lock())
            co_return;
        m_removing = false;
        m_removeDialog.setBusy(false);
        if (error.isEmpty()) {
            // Clearing the carried message here also keeps it from reappearing when m_success is
            // cleared later.
            m_carried.clear(); // the invitation message does not come back
            m_success = row.isMember()
                            ? QStringLiteral("Üyenin hukuk bürosuna erişimi kaldırıldı. Kullanıcı hesabı korunuyor.")
                            : QStringLiteral("Bekleyen ekip daveti iptal edildi. Yeniden davet gönderebilirsiniz.");
            m_removeDialog.close();
            // Every list the viewer can see is reloaded after a removal, including credits for
            // usage readers.
            loadMembers();
            if (m_authority.manager)
                loadInvitations();
            if (canReadUsage())
                loadCredits();
        } else {
            m_removeError = error;
            // A failed invitation revoke reloads members and invitations so the table shows the
            // service's current state; a failed member removal keeps the lists as they are.
            if (!row.isMember()) {
                loadMembers();
                loadInvitations();
            }
        }
        m_ctx.view().invalidate();
    }

    // ---- role ----
    void openRole(const TeamRow &row)
    {
        m_roleRow = row;
        // The selection starts at the member's current role, trimmed and lower-cased, so the save
        // button stays disabled until another role is picked.
        m_roleSelected = row.roleKey.trimmed().toLower();
        m_roleFailed = false;
        m_roleError.clear();
        // The office is recorded when the dialog opens; roleChangeAllowed turns false if the
        // active office changes while it is open.
        m_roleOfficeId = m_ctx.officeId();
        m_roleDialog.open(QStringLiteral("team-role-m") + row.id, QStringLiteral("team-role-select"));
        m_ctx.view().invalidate();
    }
    bool roleChangeAllowed() const
    {
        // Needs a chosen row, the same office as at opening, and canChangeMemberRole under the
        // current authority.
        return m_roleRow && m_roleOfficeId == m_ctx.officeId() &&
               canChangeMemberRole(*m_roleRow, m_authority, m_ctx.userId());
    }
    Node roleDialog()
    {
        if (!m_roleDialog.isOpen() || !m_roleRow)
            return ui::fragment();
        const TeamRow &r = *m_roleRow;
        const QString current = r.roleKey.trimmed().toLower();
        const bool allowed = roleChangeAllowed();
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("team-role"));
        std::vector<SelectOption> options;
        // A current role the viewer cannot assign is listed first as a disabled option, so the
        // select still shows the member's real role.
        if (!m_authority.assignableRoles.contains(current))
            options.push_back({current, teamRoleLabel(current) + QStringLiteral(" · Mevcut rol"), true});
        for (const QString &role : m_authority.assignableRoles)
            options.push_back({role, teamRoleLabel(role), false});
        FieldProps props;
        props.id = QStringLiteral("team-role-select");
        props.label = QStringLiteral("Yeni rol");
        props.value = m_roleSelected;
        props.disabled = m_roleSaving || m_roleFailed || !allowed;
        body.child(selectControl(props, options, [this](const ui::Event &e) {
            m_roleSelected = e.value;
            m_ctx.view().invalidate();
        }));
        body.child(el(QStringLiteral("h3"))
                       .cls(QStringLiteral("team-role__heading"))
                       .add(QStringLiteral("Seçilen rolün yetkileri")));
        Node lines = el(QStringLiteral("ul")).cls(QStringLiteral("team-capabilities"));
        // Preview only, worked out from the selected key: owner and managing_lawyer get every line
        // except that only owner sets credit limits, and lawyer gets only work on assigned
        // records. For example, "member" shows every line as not granted.
        const bool manager =
            m_roleSelected == QLatin1String("owner") || m_roleSelected == QLatin1String("managing_lawyer");
        const std::vector<std::pair<QString, bool>> capabilities{
            {QStringLiteral("Hukuki içerik onaylama ve gönderim"), manager},
            {QStringLiteral("Büro ayarları ve ekip yönetimi"), manager},
            {QStringLiteral("Atandığı kayıtlarda çalışma"), manager || m_roleSelected == QLatin1String("lawyer")},
            {QStringLiteral("AI politikasını yönetme"), manager},
            {QStringLiteral("Üye kredi limitlerini belirleme"), m_roleSelected == QLatin1String("owner")},
        };
        for (const auto &[label, granted] : capabilities)
            lines.child(el(QStringLiteral("li"))
                            .child(el(QStringLiteral("span")).add(label))
                            .child(statusChip(granted ? QStringLiteral("Yetkili") : QStringLiteral("Yetkisiz"),
                                              granted ? Tone::Success : Tone::Neutral)));
        body.child(std::move(lines));
        body.child(
            paragraph(QStringLiteral("Dosya erişimi ayrıca dava atamaları ve hesap izinleriyle sınırlandırılır. Üye "
                                     "kredi limitini ekip listesindeki kredi simgesinden düzenleyebilirsiniz."),
                      QStringLiteral("field-hint")));
        body.child(paragraph(
            QStringLiteral("Avukat bilgilendirmeleri yönetici onayına sunar. Üye yalnız görüntüleme yapabilir."),
            QStringLiteral("field-hint")));
        if (!allowed)
            body.child(
                notice(Tone::Warning,
                       QStringLiteral("Bu üyenin rolünü değiştirme yetkiniz yok. Büro üyeliğinizi kontrol edin.")));
        if (!m_roleError.isEmpty())
            body.child(notice(Tone::Danger, m_roleError));
        std::vector<Node> footer;
        footer.push_back(button(
            QStringLiteral("Vazgeç"),
            [this](const ui::Event &) {
                m_roleDialog.close();
                m_ctx.view().invalidate();
            },
            buttonOptions(ButtonKind::Secondary, m_roleSaving)));
        // After a failed save the select is locked and the save button is replaced by one that
        // closes the dialog and reloads members, so the viewer starts again from fresh data.
        if (m_roleFailed) {
            footer.push_back(button(
                QStringLiteral("Listeyi yenile"),
                [this](const ui::Event &) {
                    m_roleDialog.close();
                    loadMembers();
                    m_ctx.view().invalidate();
                },
                buttonOptions(ButtonKind::Primary)));
        } else {
            // The selected role must be assignable and differ from the current one. A non-empty
            // updatedAt is required because it is sent with the change, and only member rows carry
            // it.
            const bool enabled = allowed && m_authority.assignableRoles.contains(m_roleSelected) &&
                                 !r.updatedAt.isEmpty() && m_roleSelected != current && !m_roleSaving;
            footer.push_back(button(
                m_roleSaving ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Rol değişikliğini kaydet"),
                [this](const ui::Event &) { saveRole(); }, buttonOptions(ButtonKind::Primary, !enabled)));
        }
        return m_roleDialog.render(
            QStringLiteral("Rol ve izinleri düzenle"), std::move(body), std::move(footer),
            QStringLiteral(
                "%1 için mevcut rol: %2. Değişiklik büronun erişim yetkilerini etkiler ve işlem geçmişine kaydedilir.")
                .arg(r.name, teamRoleLabel(r.roleKey)));
    }
    void saveRole()
    {
        // Repeats every condition behind the save button's enabled state, so a handler that fires
        // anyway still cannot send an invalid change.
        if (!m_roleRow || m_roleSaving || m_roleFailed || !roleChangeAllowed() ||
            !m_authority.assignableRoles.contains(m_roleSelected) ||
            m_roleSelected == m_roleRow->roleKey.trimmed().toLower())
            return;
        m_roleSaving = true;
        m_roleDialog.setBusy(true);
        m_ctx.view().invalidate();
        runRole(*m_roleRow, m_roleSelected);
    }
    // The update carries the row id, the new role, the row's original role key and updatedAt, all
    // as captured when the dialog opened.
    QCoro::Task<> runRole(TeamRow row, QString role)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamService &service = m_ctx.service();
        QString error;
        try {
            co_await service.updateMemberRole(row.id, role, row.roleKey, row.updatedAt);
        } catch (const std::exception &e) {
            error = errorText(e, QStringLiteral("Rol değiştirilemedi."));
        }
        if (!alive.lock())
            co_return;
        m_roleSaving = false;
        m_roleDialog.setBusy(false);
        if (error.isEmpty()) {
            m_roleDialog.close();
            m_success = QStringLiteral("Ekip üyesinin rolü güncellendi.");
            // loadAuthority re-resolves the viewer's authority and, through runAuthority, reloads
            // members, invitations and credits.
            loadAuthority();
        } else {
            m_roleFailed = true;
            m_roleError = error + QStringLiteral(" Listeyi yenileyip güncel rolü yeniden inceleyin.");
        }
        m_ctx.view().invalidate();
    }

    // ---- credit limit ----
    void openLimit(const TeamRow &row)
    {
        // Rows without a credit entry do nothing. Example: a stored limit of 0 with an empty
        // period opens as limited, amount "0", period BILLING_PERIOD. A null limit opens as
        // unlimited with the suggested "100".
        const auto entry = creditEntry(row);
        if (!entry)
            return;
        m_limitRow = row;
        // The entry is kept as a snapshot; limitDiffers, the summary and the updatedAt sent with
        // the save all read from it.
        m_limitEntry = *entry;
        const QJsonValue limit = entry->value(QStringLiteral("limit"));
        m_limitChoice.limited = !(limit.isNull() || limit.isUndefined());
        m_limitChoice.amount = m_limitChoice.limited ? QString::number(limit.toInteger()) : QStringLiteral("100");
        const QString period = entry->value(QStringLiteral("limitPeriod")).toString();
        m_limitChoice.period = period.isEmpty() ? QStringLiteral("BILLING_PERIOD") : period;
        m_limitFailed = false;
        m_limitError.clear();
        m_limitOfficeId = m_ctx.officeId();
        m_limitDialog.open(QStringLiteral("team-credit-m") + row.id);
        m_ctx.view().invalidate();
    }
    // Owner rights count only while the office active at opening is still the active one.
    bool limitOwner() const { return m_authority.owner && m_limitOfficeId == m_ctx.officeId(); }
    // Compares the parsed amount, not the text. Example: stored 500 MONTHLY against limited "0500"
    // MONTHLY gives no difference. An unlimited choice compares as nullopt, and an empty stored
    // period counts as BILLING_PERIOD on both sides.
    bool limitDiffers() const
    {
        const QJsonValue stored = m_limitEntry.value(QStringLiteral("limit"));
        const std::optional<qint64> storedLimit =
            stored.isNull() || stored.isUndefined() ? std::nullopt : std::optional<qint64>(stored.toInteger());
        const std::optional<qint64> chosen =
            m_limitChoice.limited ? parseCreditAmount(m_limitChoice.amount) : std::nullopt;
        QString storedPeriod = m_limitEntry.value(QStringLiteral("limitPeriod")).toString();
        if (storedPeriod.isEmpty())
            storedPeriod = QStringLiteral("BILLING_PERIOD");
        return chosen != storedLimit || m_limitChoice.period != storedPeriod;
    }
    Node limitDialog()
    {
        if (!m_limitDialog.isOpen() || !m_limitRow)
            return ui::fragment();
        const QString storedPeriod = m_limitEntry.value(QStringLiteral("limitPeriod")).toString();
        // Used and reserved come from the snapshot taken when the dialog opened, not from later
        // credit reloads.
        const qint64 used = m_limitEntry.value(QStringLiteral("used")).toInteger();
        const qint64 reserved = m_limitEntry.value(QStringLiteral("reserved")).toInteger();
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("team-limit-dialog"));
        Node summary = el(QStringLiteral("dl")).cls(QStringLiteral("summary-list"));
        summary.child(
            el(QStringLiteral("div"))
                .cls(QStringLiteral("summary-list__row"))
                .child(el(QStringLiteral("dt")).add(QStringLiteral("Kullanılan · ") + limitPeriodLabel(storedPeriod)))
                .child(el(QStringLiteral("dd")).add(QStringLiteral("%1 kredi").arg(core::formatNumber(double(used))))));
        summary.child(el(QStringLiteral("div"))
                          .cls(QStringLiteral("summary-list__row"))
                          .child(el(QStringLiteral("dt")).add(QStringLiteral("İşlemde")))
                          .child(el(QStringLiteral("dd"))
                                     .add(QStringLiteral("%1 kredi").arg(core::formatNumber(double(reserved))))));
        body.child(std::move(summary));
        const bool disabled = !limitOwner() || m_limitSaving || m_limitFailed;
        body.child(limitFieldset(
            QStringLiteral("team-limit"), m_limitChoice, false, disabled,
            [this](LimitChoice next) {
                m_limitChoice = next;
                m_ctx.view().invalidate();
            },
            m_ctx.view()));
        const QString effectiveStored = storedPeriod.isEmpty() ? QStringLiteral("BILLING_PERIOD") : storedPeriod;
        // A changed period shows the note about how usage is counted afterwards. Only with the
        // same period is the amount checked against usage: used 80 plus reserved 30 against a
        // limit of 100 gives 100 < 110, so the warning appears.
        if (m_limitChoice.limited && m_limitChoice.period != effectiveStored) {
            body.child(paragraph(QStringLiteral("Dönemi değiştirmek geçmiş kullanımı silmez. Yeni döneme ait kullanım "
                                                "kaydettikten sonra hesaplanır."),
                                 QStringLiteral("field-hint")));
        } else if (m_limitChoice.limited) {
            if (const auto amount = parseCreditAmount(m_limitChoice.amount); amount && *amount < used + reserved)
                body.child(
                    notice(Tone::Warning, QStringLiteral("Seçtiğiniz limit kullanılan ve işlemdeki toplam kredinin "
                                                         "altında. Bu üye yeni kredili işlem başlatamayacak.")));
        }
        // Non-owners, or an owner after switching office, may still view the dialog, but the
        // fieldset is locked and this notice explains why.
        if (!limitOwner())
            body.child(
                notice(Tone::Info, QStringLiteral("Kredi limitlerini yalnız bu büronun sahibi düzenleyebilir.")));
        if (!m_limitError.isEmpty())
            body.child(notice(Tone::Danger, m_limitError));
        std::vector<Node> footer;
        footer.push_back(button(
            QStringLiteral("Vazgeç"),
            [this](const ui::Event &) {
                m_limitDialog.close();
                m_ctx.view().invalidate();
            },
            buttonOptions(ButtonKind::Secondary, m_limitSaving)));
        // After a failed save, only the refresh path remains: it closes the dialog and reloads
        // credits and members, so a new attempt starts from current values.
        if (m_limitFailed) {
            footer.push_back(button(
                QStringLiteral("Listeyi yenile"),
                [this](const ui::Event &) {
                    m_limitDialog.close();
                    loadCredits();
                    loadMembers();
                    m_ctx.view().invalidate();
                },
                buttonOptions(ButtonKind::Primary)));
        } else {
            // Saving needs owner rights in the same office, a valid amount, no save in progress,
            // and an actual difference from the stored values.
            const bool enabled = limitOwner() && m_limitChoice.amountValid() && !m_limitSaving && limitDiffers();
            footer.push_back(button(
                m_limitSaving ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Limiti kaydet"),
                [this](const ui::Event &) { saveLimit(); }, buttonOptions(ButtonKind::Primary, !enabled)));
        }
        return m_limitDialog.render(QStringLiteral("Kredi limitini düzenle"), std::move(body), std::move(footer),
                                    QStringLiteral("%1 için kredi sınırını ve uygulanacağı dönemi belirleyin. Krediler "
                                                   "büronun ortak havuzundan kullanılır.")
                                        .arg(m_limitRow->name));
    }
    void saveLimit()
    {
        // Repeats the button's conditions. An unlimited choice is sent as nullopt, the amount as
        // its parsed number, along with the entry's updatedAt.
        if (!m_limitRow || m_limitSaving || m_limitFailed || !limitOwner() || !m_limitChoice.amountValid() ||
            !limitDiffers())
            return;
        m_limitSaving = true;
        m_limitDialog.setBusy(true);
        m_ctx.view().invalidate();
        runLimit(m_limitRow->id, m_limitChoice.limited ? parseCreditAmount(m_limitChoice.amount) : std::nullopt,
                 m_limitChoice.period, m_limitEntry.value(QStringLiteral("updatedAt")).toString());
    }
    QCoro::Task<> runLimit(QString id, std::optional<qint64> limit, QString period, QString updatedAt)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamService &service = m_ctx.service();
        QString error;
        try {
            co_await service.updateCreditLimit(id, limit, period, updatedAt);
        } catch (const std::exception &e) {
            error = errorText(e, QStringLiteral("Kredi limiti kaydedilemedi."));
        }
        if (!alive.lock())
            co_return;
        m_limitSaving = false;
        m_limitDialog.setBusy(false);
        if (error.isEmpty()) {
            m_limitDialog.close();
            m_success = QStringLiteral("Üyenin kredi limiti güncellendi.");
            // Credits are reloaded to show the new limit, and members so their data is current
            // too.
            loadCredits();
            loadMembers();
        } else {
            m_limitFailed = true;
            m_limitError = error + QStringLiteral(" Güncel bilgileri yükleyip tekrar inceleyin.");
        }
        m_ctx.view().invalidate();
    }

    TeamContext m_ctx;
    // The active office when the screen was created; buildTeamRows receives this value rather than
    // the current one.
    qint64 m_officeId = 0;
    // Each coroutine holds a weak copy; once the screen is destroyed, lock() fails and the
    // coroutine returns without touching members.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    TeamAuthority m_authority;
    bool m_authorityLoading = true;
    // Each counter is bumped by its load method and compared after the await; results of older
    // requests are discarded.
    quint64 m_authorityGeneration = 0;
    QJsonArray m_members;
    bool m_membersLoading = true;
    bool m_membersFailed = false;
    quint64 m_membersGeneration = 0;
    QJsonArray m_invitations;
    // Invalid until the first successful invitations fetch; each success replaces it.
    QDateTime m_invitationsFetchedAt;
    bool m_invitationsLoading = false;
    bool m_invitationsFailed = false;
    quint64 m_invitationsGeneration = 0;
    QJsonObject m_credits;
    bool m_creditsLoading = false;
    bool m_creditsFailed = false;
    quint64 m_creditsGeneration = 0;
    LocalPagedList<TeamRow> m_list;
    QString m_success;
    QString m_carried;
    QString m_pageError;
    // Id of the invitation being resent; empty means no resend is running.
    QString m_resendingId;

    ModalDialog m_roleDialog;
    // Copy of the row the role dialog was opened for; kept across list reloads.
    std::optional<TeamRow> m_roleRow;
    QString m_roleSelected;
    bool m_roleSaving = false;
    bool m_roleFailed = false;
    QString m_roleError;
    // Office active when the role dialog opened, checked by roleChangeAllowed.
    qint64 m_roleOfficeId = 0;

    ModalDialog m_removeDialog;
    std::optional<TeamRow> m_removeRow;
    bool m_removing = false;
    QString m_removeError;

    ModalDialog m_limitDialog;
    std::optional<TeamRow> m_limitRow;
    // Credit entry as it was when the limit dialog opened.
    QJsonObject m_limitEntry;
    LimitChoice m_limitChoice;
    bool m_limitSaving = false;
    bool m_limitFailed = false;
    QString m_limitError;
    // Office active when the limit dialog opened, checked by limitOwner.
    qint64 m_limitOfficeId = 0;
};

// ---- new member page ------------------------------------------------------------------------------

class NewMemberScreen final : public ui::Screen {
public:
    // Authority is loaded on creation; until it arrives the page shows only a loading state.
    explicit NewMemberScreen(TeamContext ctx) : m_ctx(ctx) { load(); }

    Node render() override
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page team-new-page"));
        page.child(pageHeader(QStringLiteral("Ekip yönetimi"), QStringLiteral("Yeni üye"), {backLink(m_ctx)}));
        // The checks run in a fixed order: loading, then failure, then missing manager rights, and
        // only then the form.
        if (m_loading)
            return page.child(loadingState(QStringLiteral("Ekip bilgileri yükleniyor…")));
        if (m_failed)
            return page.child(errorState(QStringLiteral("Ekip bilgileri yüklenemedi"),
                                         QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin."),
                                         [this](const ui::Event &) { load(); }));
        if (!m_authority.manager)
            return page.child(
                notice(Tone::Warning, QStringLiteral("Yönetici yetkisi gerekli"),
                       QStringLiteral("Kullanıcı daveti yalnız hukuk bürosu sahibi veya yöneticisine açıktır.")));
        Node form = el(QStringLiteral("form"))
                        .cls(QStringLiteral("team-invite-form"))
                        .attr(QStringLiteral("novalidate"), QString());
        // The submit button has no click handler of its own, so a click and the Enter key both
        // arrive here through the form's submit event.
        form.on(QStringLiteral("submit"), [this](const ui::Event &) { submit(); });
        Node who = el(QStringLiteral("section"))
                       .cls(QStringLiteral("form-section"))
                       .attr(QStringLiteral("aria-labelledby"), QStringLiteral("team-invite-who"));
        who.child(el(QStringLiteral("h2")).id(QStringLiteral("team-invite-who")).add(QStringLiteral("Üye bilgileri")));
        who.child(paragraph(QStringLiteral("Rolü ve kredi kullanım sınırını belirleyerek ekibinize davet edin."),
                            QStringLiteral("field-hint")));
        FieldProps email;
        email.id = QStringLiteral("team-invite-email");
        email.label = QStringLiteral("E-posta");
        email.value = m_email;
        email.type = QStringLiteral("email");
        email.autocomplete = QStringLiteral("email");
        email.required = true;
        // The same 254-character bound is applied to the stored value in the input handler.
        email.maxLength = 254;
        email.disabled = m_sending;
        who.child(textField(email, [this](const ui::Event &e) {
            // Trimmed and lower-cased while typing, at most 254 characters.
            m_email = TeamService::normalizedEmail(e.value).left(254);
        }));
        FieldProps role;
        role.id = QStringLiteral("team-invite-role");
        role.label = QStringLiteral("Rol");
        // The default "member" is used as is; if it is not among the assignable roles, submit
        // returns without sending.
        role.value = m_role;
        role.disabled = m_sending;
        std::vector<Option> roles;
        for (const QString &r : m_authority.assignableRoles)
            roles.push_back({r, teamRoleLabel(r)});
        who.child(selectField(role, roles, [this](const ui::Event &e) {
            m_role = e.value;
            m_ctx.view().invalidate();
        }));
        form.child(std::move(who));
        // Only owners see the limit choice. For others m_limit stays at its unlimited default, and
        // submit would refuse a limited choice anyway.
        if (m_authority.owner) {
            Node credit = el(QStringLiteral("section"))
                              .cls(QStringLiteral("form-section"))
                              .attr(QStringLiteral("aria-labelledby"), QStringLiteral("team-invite-credit"));
            credit.child(el(QStringLiteral("h2"))
                             .id(QStringLiteral("team-invite-credit"))
                             .add(QStringLiteral("Kredi kullanımı")));
            credit.child(limitFieldset(
                QStringLiteral("team-invite-limit"), m_limit, true, m_sending,
                [this](LimitChoice next) {
                    m_limit = next;
                    m_ctx.view().invalidate();
                },
                m_ctx.view()));
            credit.child(paragraph(QStringLiteral("Seçtiğiniz sınır davet kabul edildiğinde uygulanır. Daha sonra Ekip "
                                                  "sayfasından düzenleyebilirsiniz."),
                                   QStringLiteral("field-hint")));
            form.child(std::move(credit));
        } else {
            form.child(paragraph(QStringLiteral("Kredi limitlerini büro sahibi düzenleyebilir."),
                                 QStringLiteral("field-hint")));
        }
        if (!m_error.isEmpty())
            form.child(notice(Tone::Danger, m_error));
        // Sending is blocked while a request runs or the limit amount is invalid; the other checks
        // happen in submit.
        ButtonOptions send = buttonOptions(ButtonKind::Primary, m_sending || !m_limit.amountValid());
        send.type = QStringLiteral("submit");
        form.child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("form-actions"))
                       .child(button(
                           QStringLiteral("Vazgeç"),
                           [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/team")); },
                           buttonOptions(ButtonKind::Secondary, m_sending)))
                       .child(button(m_sending ? QStringLiteral("Davet gönderiliyor…") : QStringLiteral("Davet gönder"),
                                     {}, send)));
        page.child(card(std::move(form)));
        return page;
    }

private:
    void load()
    {
        m_loading = true;
        m_failed = false;
        // Increments the generation so an older authority request cannot overwrite a newer one.
        runLoad(++m_generation);
    }
    // On failure the authority is still resolved from an empty list, leaving no rights; render
    // shows the error state before looking at rights. The office id is read at completion time.
    QCoro::Task<> runLoad(quint64 generation)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamContext ctx = m_ctx;
        QList<core::PlatformMembership> memberships;
        bool failed = false;
        try {
            memberships = co_await ctx.services().memberships.getCurrent();
        } catch (...) {
            failed = true;
        }
        if (!alive.lock() || generation != m_generation)
            co_return;
        m_loading = false;
        m_failed = failed;
        m_authority = resolveTeamAuthority(memberships, ctx.services().office.getActiveOrganizationId(),
                                           ctx.services().session.currentUser());
        ctx.view().invalidate();
    }

    void submit()
    {
        // The e-mail is trimmed again here even though the input handler already normalised it.
        const QString email = m_email.trimmed();
        if (m_sending || email.isEmpty() || !m_authority.manager || !m_authority.assignableRoles.contains(m_role) ||
            !m_limit.amountValid())
            return;
        // Only owners may attach a limit; a non-owner's limited choice is refused outright rather
        // than sent without it.
        if (m_limit.limited && !m_authority.owner)
            return;
        InvitationInput input;
        input.email = email;
        input.roleKey = m_role;
        // Without both owner rights and a limited choice the credit fields stay unset, so the
        // invitation carries no new limit.
        if (m_authority.owner && m_limit.limited) {
            input.creditLimit = parseCreditAmount(m_limit.amount);
            input.creditLimitPeriod = m_limit.period;
        }
        m_sending = true; // set before the request: a double click sends one invitation
        m_error.clear();
        m_ctx.view().invalidate();
        runSubmit(input);
    }
    // The input is taken by value so the coroutine owns it. On failure the form stays with the
    // error. On success the message is stored in the holder before navigating, so the next team
    // page picks it up.
    QCoro::Task<> runSubmit(InvitationInput input)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamContext ctx = m_ctx;
        QString error;
        try {
            co_await ctx.service().inviteMember(input);
        } catch (const std::exception &e) {
            error = errorText(e, QStringLiteral("Kullanıcı davet edilemedi."));
        }
        if (!alive.lock())
            co_return;
        // Cleared before the outcome is handled, so the form becomes usable again after an error.
        m_sending = false;
        if (!error.isEmpty()) {
            m_error = error;
            ctx.view().invalidate();
            co_return;
        }
        ctx.holder->invitationMessage =
            QStringLiteral("%1 adresine ekip daveti gönderildi.").arg(TeamService::normalizedEmail(input.email));
        ctx.navigate(QStringLiteral("/app/team"));
    }

    TeamContext m_ctx;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_loading = true;
    bool m_failed = false;
    quint64 m_generation = 0;
    TeamAuthority m_authority;
    QString m_email;
    QString m_role = QStringLiteral("member");
    LimitChoice m_limit;
    bool m_sending = false;
    QString m_error;
};

// ---- usage page ---------------------------------------------------------------------------------

const std::vector<std::pair<QString, QString>> &reportPeriods()
{
    // Each value is passed to the usage service as its period argument; the label is what the
    // period select and profile card show.
    static const std::vector<std::pair<QString, QString>> periods{
        {QStringLiteral("7"), QStringLiteral("Son 7 gün")},   {QStringLiteral("30"), QStringLiteral("Son 30 gün")},
        {QStringLiteral("90"), QStringLiteral("Son 90 gün")}, {QStringLiteral("6m"), QStringLiteral("Son 6 ay")},
        {QStringLiteral("1y"), QStringLiteral("Son yıl")},    {QStringLiteral("all"), QStringLiteral("Tüm zamanlar")}};
    return periods;
}

// An unknown value returns itself, so an unexpected period still shows as text.
QString periodLabel(const QString &days)
{
    for (const auto &[value, label] : reportPeriods())
        if (value == days)
            return label;
    return days;
}

class MemberUsageScreen final : public ui::Screen {
public:
    // The route text is kept as given; parseMembershipId must yield a positive number, so "0",
    // "abc" or "-3" leave m_id empty.
    MemberUsageScreen(TeamContext ctx, QString id)
        : m_ctx(ctx), m_idText(std::move(id)), m_id(parseMembershipId(m_idText))
    {
        // An id that is no membership id never reaches the service.
        if (m_id)
            loadAccess();
    }

    Node render() override
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page team-usage-page"));
        // An invalid id shows the guidance state and a back link; no request is ever made for it.
        if (!m_id)
            return page.child(emptyState(QStringLiteral("Ekip listesinden bir üye seçin."), {backLink(m_ctx)},
                                         QStringLiteral("Geçersiz ekip üyesi")));
        if (m_accessLoading)
            return page.child(loadingState(QStringLiteral("Üye erişimi kontrol ediliyor…")));
        if (m_accessFailed)
            return page.child(errorState(QStringLiteral("Büro bilgileri yüklenemedi"),
                                         QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin."),
                                         [this](const ui::Event &) { loadAccess(); }));
        // Checked only after access has loaded, so the warning never flashes while the role is
        // unknown.
        if (!allowed())
            return page.child(notice(
                Tone::Warning, QStringLiteral("Kullanım görüntüleme yetkisi gerekli"),
                QStringLiteral(
                    "Üye kullanımı, ekip ve kullanım okuma yetkisi bulunan büro sahibi veya yöneticisine açıktır.")));
        const QJsonObject member = m_report.value(QStringLiteral("member")).toObject();
        // Until a report arrives, a generic title is shown in place of the member's name.
        const QString name = m_report.isEmpty() ? QStringLiteral("Üye kullanımı") : memberName(member);
        FieldProps period;
        period.id = QStringLiteral("team-usage-period");
        period.label = QStringLiteral("Dönem");
        period.value = m_days;
        std::vector<Option> periods;
        for (const auto &[value, label] : reportPeriods())
            periods.push_back({value, label});
        page.child(pageHeader(QStringLiteral("Ekip · Kullanım detayı"), name,
                              {backLink(m_ctx), selectField(period, periods,
                                                            [this](const ui::Event &e) {
                                                                m_days = e.value;
                                                                // Clearing the report makes render show the loading
                                                                // state until the new period's report arrives.
                                                                m_report = {};
                                                                load();
                                                            })},
                              QStringLiteral("Üyenin belge, bilgilendirme ve kredi hareketlerini inceleyin.")));
        // The error state appears only while there is no report. A later refresh that fails keeps
        // the previous report on screen, and its error is not shown.
        if (m_report.isEmpty()) {
            if (!m_error.isEmpty())
                return page.child(errorState(QStringLiteral("Üye kullanımı yüklenemedi"), m_error,
                                             [this](const ui::Event &) { load(); }));
            return page.child(loadingState(QStringLiteral("Üye kullanımı hazırlanıyor…")));
        }
        page.child(profileCard(member, name));
        page.child(figures());
        page.child(charts());
        return page;
    }

private:
    // The office role comes from the onboarding record, as on the office access page.
    bool allowed() const
    {
        // Unlike the team page, a platform super administrator is allowed here even without an
        // office role or the two permissions.
        const auto &user = m_ctx.services().session.currentUser();
        QStringList held;
        for (const QString &key : {QStringLiteral("NORVAK_MEMBERS_READ"), QStringLiteral("NORVAK_USAGE_READ")})
            if (core::hasPermission(user, key))
                held << key;
        return canReadMemberUsage(m_role, held, core::isSuperAdmin(user));
    }

    void loadAccess()
    {
        m_accessLoading = true;
        m_accessFailed = false;
        runAccess(++m_accessGeneration);
    }
    // The onboarding service is built for this call only. Any exception leaves the record empty,
    // which counts as an access failure.
    QCoro::Task<> runAccess(quint64 generation)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamContext ctx = m_ctx;
        std::optional<auth::OnboardingRecord> record;
        try {
            auth::OnboardingService onboarding(ctx.services());
            record = co_await onboarding.onboarding();
        } catch (...) {
        }
        if (!alive.lock() || generation != m_accessGeneration)
            co_return;
        m_accessLoading = false;
        m_accessFailed = !record;
        if (record) {
            const auto office = auth::activeOfficeEntry(*record, ctx.services().office.getActiveOrganizationId());
            // An active office missing from the record gives an empty role, which
            // canReadMemberUsage only accepts for a super administrator.
            m_role = office ? office->role.trimmed().toUpper() : QString();
            // The report request starts only once access is granted; a refused viewer never calls
            // the usage service.
            if (allowed())
                load();
        }
        ctx.view().invalidate();
    }

    void load()
    {
        m_error.clear();
        // Cancelling first guarantees that only one refresh timer is pending after a manual reload
        // or a period change.
        m_refresh.cancel();
        run(++m_generation, m_days);
    }
    // m_id is set whenever this runs, since load is reached only after loadAccess, which runs only
    // with a valid id. The period is passed by value, so a later period change cannot alter this
    // request.
    QCoro::Task<> run(quint64 generation, QString days)
    {
        const std::weak_ptr<bool> alive = m_alive;
        TeamContext ctx = m_ctx;
        QJsonObject report;
        QString error;
        try {
            report = co_await ctx.service().memberUsage(QString::number(*m_id), days);
        } catch (const std::exception &e) {
            error = errorText(e, QStringLiteral("Üye bulunamadı veya bu büronun kullanım bilgilerine erişiminiz yok."));
        }
        if (!alive.lock() || generation != m_generation)
            co_return;
        // A failed request keeps the previous report and only records the error text.
        if (error.isEmpty())
            m_report = report;
        m_error = error;
        // Fresh every minute while shown, for this office, member and period.
        m_refresh = ctx.services().timers().start(60000, [this] { load(); });
        ctx.view().invalidate();
    }

    QString zoneLabel() const
    {
        // Only the exact string "UTC" yields the UTC label; any other or missing value is shown as
        // Turkish time.
        return m_report.value(QStringLiteral("period")).toObject().value(QStringLiteral("timeZone")).toString() ==
                       QLatin1String("UTC")
                   ? QStringLiteral("UTC")
                   : QStringLiteral("Türkiye saati");
    }

    Node profileCard(const QJsonObject &member, const QString &name)
    {
        // Initials come from the first letter of at most two words, upper-cased with Turkish
        // rules: "Ayşe Nur Kaya" gives "AN", a single word gives one letter, and an empty name
        // gives none.
        const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
        QString initials;
        for (int i = 0; i < std::min<qsizetype>(2, words.size()); ++i)
            initials += core::turkishUpper(words[i].left(1));
        const QJsonObject user = member.value(QStringLiteral("user")).toObject();
        const QString email = user.value(QStringLiteral("email")).toString();
        const QJsonValue last = m_report.value(QStringLiteral("lastActivityAt"));
        const QJsonObject period = m_report.value(QStringLiteral("period")).toObject();
        const bool utc = period.value(QStringLiteral("timeZone")).toString() == QLatin1String("UTC");
        // For a UTC period the timestamp is parsed, moved to UTC and formatted as a Turkish-locale
        // day; otherwise the raw value goes to formatShortDate.
        const auto day = [utc](const QJsonValue &v) {
            const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
            return utc ? QLocale(QLocale::Turkish).toString(t.toUTC().date(), QStringLiteral("d MMM yyyy"))
                       : core::formatShortDate(v);
        };
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("team-profile"));
        body.child(el(QStringLiteral("span"))
                       .cls(QStringLiteral("team-profile__initials"))
                       .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                       .add(initials));
        Node info = el(QStringLiteral("div")).cls(QStringLiteral("team-profile__info"));
        info.child(el(QStringLiteral("strong")).add(name));
        info.child(el(QStringLiteral("span")).add(email.isEmpty() ? QStringLiteral("E-posta bilgisi yok") : email));
        info.child(el(QStringLiteral("span"))
                       .add(teamRoleLabel(member.value(QStringLiteral("roleKey")).toString()) + QStringLiteral(" · ") +
                            core::statusLabel(member.value(QStringLiteral("status")))));
        info.child(
            el(QStringLiteral("span"))
                .add(QStringLiteral("Katılım: ") + core::formatShortDate(member.value(QStringLiteral("createdAt")))));
        // Only a string timestamp counts as last activity; null or a missing value shows "no
        // movement".
        info.child(el(QStringLiteral("span"))
                       .add(last.isString() ? QStringLiteral("Dönemde son hareket: ") + core::formatShortDate(last)
                                            : QStringLiteral("Hareket yok")));
        info.child(el(QStringLiteral("span"))
                       .cls(QStringLiteral("team-profile__period"))
                       .add(QStringLiteral("%1 – %2 · %3 · %4")
                                .arg(day(period.value(QStringLiteral("from"))), day(period.value(QStringLiteral("to"))),
                                     periodLabel(m_days), zoneLabel())));
        body.child(std::move(info));
        return card(std::move(body));
    }

    Node figures()
    {
        const QJsonObject totals = m_report.value(QStringLiteral("totals")).toObject();
        Node grid = el(QStringLiteral("div")).cls(QStringLiteral("team-figures"));
        // Each figure shows the raw JSON total through formatNumber, with a caption saying what
        // the number covers.
        const auto figure = [&grid](const QString &label, const QJsonValue &value, const QString &caption) {
            grid.child(el(QStringLiteral("div"))
                           .cls(QStringLiteral("team-figure"))
                           .child(el(QStringLiteral("span")).cls(QStringLiteral("team-figure__label")).add(label))
                           .child(el(QStringLiteral("strong"))
                                      .cls(QStringLiteral("team-figure__value"))
                                      .add(core::formatNumber(value)))
                           .child(el(QStringLiteral("small")).add(caption)));
        };
        figure(QStringLiteral("Yüklenen belge"), totals.value(QStringLiteral("documentsUploaded")),
               QStringLiteral("Seçili dönemde davalara eklenen belgeler"));
        figure(QStringLiteral("Oluşturulan bilgilendirme"), totals.value(QStringLiteral("communicationsCreated")),
               QStringLiteral("Seçili dönemde oluşturulan tüm durumlar"));
        figure(QStringLiteral("Harcanan kredi"), totals.value(QStringLiteral("creditsConsumed")),
               QStringLiteral("Seçili dönemde kesinleşen tüketim"));
        figure(QStringLiteral("Atanmış dava"), totals.value(QStringLiteral("assignedCases")),
               QStringLiteral("Güncel toplam · dönemden bağımsız"));
        return grid;
    }

    // Document lists rename SUCCEEDED and EXTRACTED with document-specific labels; every other
    // status, and every communication status, keeps the general label.
    static Node statusList(const QJsonArray &statuses, bool documents)
    {
        if (statuses.isEmpty())
            return paragraph(QStringLiteral("Bu dönemde kayıt yok."), QStringLiteral("muted"));
        Node list = el(QStringLiteral("ul")).cls(QStringLiteral("team-status-list"));
        for (const QJsonValue &v : statuses) {
            const QString status = v.toObject().value(QStringLiteral("status")).toString();
            QString label = core::statusLabel(QJsonValue(status));
            if (documents && status == QLatin1String("SUCCEEDED"))
                label = QStringLiteral("Analiz tamamlandı");
            else if (documents && status == QLatin1String("EXTRACTED"))
                label = QStringLiteral("Metin çıkarıldı");
            list.child(el(QStringLiteral("li"))
                           .child(el(QStringLiteral("span")).add(label))
                           .child(el(QStringLiteral("strong"))
                                      .add(core::formatNumber(v.toObject().value(QStringLiteral("count"))))));
        }
        return list;
    }

    Node charts()
    {
        const QJsonObject totals = m_report.value(QStringLiteral("totals")).toObject();
        const QJsonArray daily = m_report.value(QStringLiteral("daily")).toArray();
        // Axes show whole numbers only: in-between ticks stay unlabelled.
        const auto whole = [](double v) {
            return std::abs(v - std::round(v)) < 1e-9 ? core::formatNumber(std::round(v)) : QString();
        };
        std::vector<ChartPoint> documents, communications, credits;
        for (const QJsonValue &v : daily) {
            const QJsonObject d = v.toObject();
            // The day label is dd.MM from the ISO date; a date that does not parse gives an
            // invalid QDate and so an empty label.
            const QString label = QDate::fromString(d.value(QStringLiteral("date")).toString(), Qt::ISODate)
                                      .toString(QStringLiteral("dd.MM"));
            documents.push_back({label, d.value(QStringLiteral("documentsUploaded")).toDouble()});
            communications.push_back({label, d.value(QStringLiteral("communicationsCreated")).toDouble()});
            credits.push_back({label, d.value(QStringLiteral("creditsConsumed")).toDouble()});
        }
        Node grid = el(QStringLiteral("div")).cls(QStringLiteral("team-charts"));
        Node activity = el(QStringLiteral("div")).cls(QStringLiteral("team-chart-pair"));
        // Both activity charts are replaced by one sentence when both totals are zero, even if
        // daily entries exist.
        if (totals.value(QStringLiteral("documentsUploaded")).toInteger() == 0 &&
            totals.value(QStringLiteral("communicationsCreated")).toInteger() == 0) {
            activity.child(paragraph(QStringLiteral("Bu dönemde belge veya bilgilendirme hareketi yok."),
                                     QStringLiteral("muted")));
        } else {
            activity.child(el(QStringLiteral("figure"))
                               .cls(QStringLiteral("team-chart"))
                               .child(el(QStringLiteral("figcaption"))
                                          .cls(QStringLiteral("team-marker team-marker--accent"))
                                          .add(QStringLiteral("Belge")))
                               .child(areaChart(QStringLiteral("Belge"), documents, whole)));
            activity.child(el(QStringLiteral("figure"))
                               .cls(QStringLiteral("team-chart"))
                               .child(el(QStringLiteral("figcaption"))
                                          .cls(QStringLiteral("team-marker team-marker--success"))
                                          .add(QStringLiteral("Bilgilendirme")))
                               .child(areaChart(QStringLiteral("Bilgilendirme"), communications, whole)));
        }
        grid.child(card(el(QStringLiteral("div"))
                            .cls(QStringLiteral("stack"))
                            .child(paragraph(QStringLiteral("Yüklenen belge ve oluşturulan bilgilendirme sayıları"),
                                             QStringLiteral("field-hint")))
                            .child(std::move(activity)),
                        QStringLiteral("Günlük hareketler")));
        Node split = el(QStringLiteral("div")).cls(QStringLiteral("team-credit-split"));
        // The ring chart and its list appear only when consumed credits are non-zero in total.
        if (totals.value(QStringLiteral("creditsConsumed")).toInteger() == 0) {
            split.child(paragraph(QStringLiteral("Bu dönemde kredi tüketimi yok."), QStringLiteral("muted")));
        } else {
            // Tones repeat every five groups: the sixth credit group gets Accent again. The ring
            // segment and its list marker always use the same tone.
            static const std::vector<Tone> tones{Tone::Accent, Tone::Success, Tone::Warning, Tone::Info, Tone::Danger};
            std::vector<ChartSegment> segments;
            Node list = el(QStringLiteral("ul")).cls(QStringLiteral("team-status-list"));
            int i = 0;
            for (const CreditFeatureTotal &t :
                 groupCreditFeatures(m_report.value(QStringLiteral("creditFeatures")).toArray())) {
                const Tone tone = tones[size_t(i++) % tones.size()];
                segments.push_back({t.label, double(t.quantity), tone});
                list.child(
                    el(QStringLiteral("li"))
                        .child(el(QStringLiteral("span"))
                                   .cls(QStringLiteral("team-marker team-marker--") + toneName(tone))
                                   .add(t.label))
                        .child(el(QStringLiteral("strong"))
                                   .add(QStringLiteral("%1 kredi").arg(core::formatNumber(double(t.quantity))))));
            }
            split.child(ringChart(QStringLiteral("Kredi dağılımı"), segments));
            split.child(std::move(list));
        }
        grid.child(card(el(QStringLiteral("div"))
                            .cls(QStringLiteral("stack"))
                            .child(paragraph(QStringLiteral("İşlem türüne göre kesinleşen kredi tüketimi"),
                                             QStringLiteral("field-hint")))
                            .child(std::move(split)),
                        QStringLiteral("Kredi dağılımı")));
        grid.child(card(el(QStringLiteral("div"))
                            .cls(QStringLiteral("stack"))
                            .child(paragraph(QStringLiteral("Dönemde yüklenen belgelerin güncel durumu"),
                                             QStringLiteral("field-hint")))
                            .child(statusList(m_report.value(QStringLiteral("documentStatuses")).toArray(), true)),
                        QStringLiteral("Belge durumları")));
        grid.child(
            card(el(QStringLiteral("div"))
                     .cls(QStringLiteral("stack"))
                     .child(paragraph(
                         QStringLiteral("Dönemde oluşturulan kayıtların güncel durumu; gönderim sayısı değildir."),
                         QStringLiteral("field-hint")))
                     .child(statusList(m_report.value(QStringLiteral("communicationStatuses")).toArray(), false)),
                 QStringLiteral("Bilgilendirme durumları")));
        // The bar chart needs at least one daily entry; otherwise one sentence takes its place.
        Node usage = daily.isEmpty()
                         ? paragraph(QStringLiteral("Bu dönemde günlük kullanım kaydı yok."), QStringLiteral("muted"))
                         : barChart(QStringLiteral("Harcanan kredi"), credits, whole);
        grid.child(card(
            el(QStringLiteral("div"))
                .child(paragraph(QStringLiteral("Gün bazında belge, bilgilendirme ve harcanan kredi · ") + zoneLabel(),
                                 QStringLiteral("field-hint")))
                .child(std::move(usage)),
            QStringLiteral("Günlük kullanım")));
        return grid;
    }

    TeamContext m_ctx;
    QString m_idText;
    std::optional<qint64> m_id;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_accessLoading = false;
    bool m_accessFailed = false;
    quint64 m_accessGeneration = 0;
    QString m_role;
    QString m_days = QStringLiteral("30");
    QJsonObject m_report;
    QString m_error;
    quint64 m_generation = 0;
    // Replaced by each completed request and cancelled by load before the next one starts.
    core::TimerHandle m_refresh;
};

} // namespace

// Safe to call more than once: a second call finds the existing holder and returns its service
// without registering the routes again.
TeamService &installTeam(shell::Workspace &workspace)
{
    if (auto *existing = workspace.findChild<TeamHolder *>(QStringLiteral("norvak-team"), Qt::FindDirectChildrenOnly))
        return existing->service;
    auto *holder = new TeamHolder(workspace);
    TeamContext ctx{&workspace, holder};
    workspace.provideScreen(QStringLiteral("/app/team"),
                            [ctx](const ui::RouteContext &) { return std::make_unique<TeamPageScreen>(ctx); });
    workspace.provideScreen(QStringLiteral("/app/team/new"),
                            [ctx](const ui::RouteContext &) { return std::make_unique<NewMemberScreen>(ctx); });
    // The raw route parameter is passed on; MemberUsageScreen decides whether it is a valid
    // membership id.
    workspace.provideScreen(QStringLiteral("/app/team/:id"), [ctx](const ui::RouteContext &c) {
        return std::make_unique<MemberUsageScreen>(ctx, c.params.value(QStringLiteral("id")));
    });
    return holder->service;
}

} // namespace norvak::organization
