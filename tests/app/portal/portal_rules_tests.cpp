// Portal grant rules: status shown, the end of a grant, shareable documents and the selection cap,
// and the checks before a grant is opened.
#include "app/portal/portal_model.h"

#include <QJsonArray>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::portal;

namespace {

// Qt::ISODateWithMs reads the trailing 'Z' as UTC, so every instant here is in UTC.
QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

} // namespace

TEST(PortalGrantStatus, TheServiceVerdictFirstThenTheGrantsOwnDates)
{
    const QDateTime now = at("2026-03-14T10:00:00.000Z");
    struct Row {
        const char *name;
        QJsonObject grant;
        const char *status;
        const char *label;
    };
    // A service verdict beats a revokedAt date; without one revokedAt means REVOKED; an unknown
    // verdict falls back to the dates, where an end equal to now already counts as expired and one
    // second later is still active.
    const Row rows[] = {
        {"service verdict wins",
         {{"accessStatus", "ISSUER_INACTIVE"}, {"revokedAt", "2026-01-01T00:00:00Z"}},
         "ISSUER_INACTIVE",
         "Paylaşan üye ayrıldı"},
        {"closed without a verdict", {{"revokedAt", "2026-01-01T00:00:00Z"}}, "REVOKED", "Kaldırıldı"},
        {"unknown verdict, end reached",
         {{"accessStatus", "WHATEVER"}, {"expiresAt", "2026-03-14T10:00:00Z"}},
         "EXPIRED",
         "Süresi doldu"},
        {"end still ahead", {{"expiresAt", "2026-03-14T10:00:01Z"}}, "ACTIVE", "Aktif"},
        {"no e-mail", {{"accessStatus", "CLIENT_EMAIL_MISSING"}}, "CLIENT_EMAIL_MISSING", "Müvekkil e-postası yok"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString status = effectiveGrantStatus(row.grant, now);
        EXPECT_EQ(status, QString::fromLatin1(row.status));
        EXPECT_EQ(grantStatusLabel(status), QString::fromUtf8(row.label));
    }
}

TEST(PortalGrantEnd, EndsAtTurkishMidnightAfterTheChosenDayAndTomorrowIsTheEarliest)
{
    // 21:00 UTC is midnight at UTC+3 at the end of the chosen day.
    EXPECT_EQ(grantEndInstant("2026-03-14"), QStringLiteral("2026-03-14T21:00:00.000Z"));
    // Before September 2016 Turkey's winter midnight was 22:00 UTC.
    EXPECT_EQ(grantEndInstant("2015-01-14"), QStringLiteral("2015-01-14T22:00:00.000Z"));
    // An impossible calendar day gives no instant at all.
    EXPECT_EQ(grantEndInstant("2026-02-30"), std::nullopt);
    // 22:30 UTC is already the next day in Turkey.
    EXPECT_EQ(earliestEndDay(at("2026-03-14T22:30:00.000Z")), QStringLiteral("2026-03-16"));
    // 10:00 UTC is 13:00 in Turkey, so the next day is the earliest end.
    EXPECT_EQ(earliestEndDay(at("2026-03-14T10:00:00.000Z")), QStringLiteral("2026-03-15"));
}

TEST(PortalDocuments, OnlyFinishedDocumentsOfTheClientAndAtMostFifty)
{
    struct Row {
        QJsonObject document;
        bool shareable;
    };
    // Documents 1 and 2 match client "5" through a clientIds array or a string clientId; 3 has
    // another status, 4 has the right status in lower case, 5 belongs to another client, and all
    // three are refused.
    const Row rows[] = {
        {{{"id", 1}, {"status", "SUCCEEDED"}, {"clientIds", QJsonArray{5, 6}}}, true},
        {{{"id", 2}, {"status", "SUCCEEDED"}, {"clientId", "5"}}, true},
        {{{"id", 3}, {"status", "READY"}, {"clientIds", QJsonArray{5}}}, false},
        {{{"id", 4}, {"status", "succeeded"}, {"clientIds", QJsonArray{5}}}, false},
        {{{"id", 5}, {"status", "SUCCEEDED"}, {"clientIds", QJsonArray{6}}}, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(shareableFor(candidateFrom(row.document), "5"), row.shareable) << row.document.value("id").toInt();
    // A blank title falls back to the file name, trimmed.
    EXPECT_EQ(candidateFrom({{"id", 1}, {"title", "  "}, {"fileName", " karar.pdf "}}).originalName,
              QStringLiteral("karar.pdf"));
    // With neither title nor file name the default name is used.
    EXPECT_EQ(candidateFrom({{"id", 1}}).originalName, QStringLiteral("Adsız belge"));

    QStringList fifty;
    for (int i = 1; i <= 50; ++i)
        fifty << QString::number(i);
    // Fifty ids fill the selection to its cap.
    DocumentSelection selection(fifty);
    EXPECT_FALSE(selection.canTick("51"));
    EXPECT_FALSE(selection.set("51", true));
    // Unticking is always allowed, even at the cap.
    EXPECT_TRUE(selection.canTick("7")); // a ticked one can still be unticked
    selection.set("7", false);
    // With one freed, "51" fits and the size stays at fifty.
    EXPECT_TRUE(selection.set("51", true));
    EXPECT_EQ(selection.size(), 50);
}

TEST(PortalGrantReview, ChecksInOrderAndMakesANewKeyPerReview)
{
    const QDateTime now = at("2026-03-14T10:00:00.000Z");
    struct Row {
        const char *name;
        GrantDraft draft;
        const char *error;
    };
    // Fields in order: case, client, end day, document ids, whether the client directory is known,
    // client e-mail; rows 1 to 3 show the checks running case, client, then e-mail, and later rows
    // test the end day.
    const Row rows[] = {
        {"no case", {"", "5", "", {}, true, "a@b.test"}, "Paylaşılacak dosyayı seçin."},
        {"no client", {"12", "", "", {}, true, "a@b.test"}, "Erişim verilecek müvekkili seçin."},
        {"no e-mail once the directory is known",
         {"12", "5", "", {}, true, ""},
         "Müvekkil kaydında e-posta adresi yok. Portal erişimi için önce müvekkilin e-posta adresini ekleyin."},
        {"directory unknown: the service decides", {"12", "5", "", {}, false, ""}, ""},
        {"yesterday is too early",
         {"12", "5", "2026-03-13", {}, true, "a@b.test"},
         "Erişim bitiş tarihi bugünden sonra olmalıdır."},
        {"not a day", {"12", "5", "2026-02-30", {}, true, "a@b.test"}, "Erişim bitiş tarihi bugünden sonra olmalıdır."},
        // Today ends at midnight tonight, still ahead; the date field itself starts at tomorrow.
        {"today", {"12", "5", "2026-03-14", {"41"}, true, "a@b.test"}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(reviewGrant(row.draft, now).error, QString::fromUtf8(row.error));
    }
    const GrantDraft draft{"12", "5", "2026-03-14", {"41", "42"}, true, "a@b.test"};
    const GrantReview first = reviewGrant(draft, now);
    // The end day is turned into its closing instant, as grantEndInstant does.
    EXPECT_EQ(first.request.value("expiresAt").toString(), QStringLiteral("2026-03-14T21:00:00.000Z"));
    // Document and client ids given as strings in the draft are sent as JSON numbers.
    EXPECT_EQ(first.request.value("documentIds").toArray(), (QJsonArray{41, 42}));
    EXPECT_EQ(first.request.value("clientId"), QJsonValue(5));
    EXPECT_TRUE(first.request.value("idempotencyKey").toString().startsWith("portal-grant-"));
    // Each review makes a fresh key; a retry has to resend the key of the review it came from.
    EXPECT_NE(reviewGrant(draft, now).request.value("idempotencyKey"), first.request.value("idempotencyKey"));
    // With no end day the request has no expiresAt at all.
    EXPECT_FALSE(reviewGrant({"12", "5", "", {}, true, "a@b.test"}, now).request.contains("expiresAt"));
}

TEST(PortalMessages, LineBreaksAreKeptAsLines)
{
    // Both "\r\n" and "\n" split lines, and markup stays as plain text.
    EXPECT_EQ(messageLines("Merhaba,\r\nduruşma ne zaman?\n<b>acil</b>"),
              (QStringList{"Merhaba,", "duruşma ne zaman?", "<b>acil</b>"}));
}
