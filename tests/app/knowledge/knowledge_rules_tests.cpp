// Which translation belongs to the shown source, which ids from the address may reach a request
// path, when a request keeps its idempotency key, and where revisions stop.
#include "app/core/api/api_error.h"
#include "app/notifications/knowledge/knowledge_model.h"
#include "app/notifications/knowledge/knowledge_service.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::notifications;

namespace {

// Builds fixed knowledge with numeric-text ids and two 64-character hashes made of repeated
// letters.
ApprovedKnowledge knowledge()
{
    ApprovedKnowledge k;
    k.organizationId = QStringLiteral("7");
    k.caseId = QStringLiteral("21");
    k.clientId = QStringLiteral("11");
    k.notificationEventId = QStringLiteral("31");
    k.bodyText = QStringLiteral("Duruşmanız 12 Mart'ta.");
    k.approvalContentHash = QString(64, u'a');
    k.requestHash = QString(64, u'b');
    return k;
}

// Copies every source field into a translation, so the result matches its knowledge until a test
// changes a field.
ApprovedTranslation madeFrom(const ApprovedKnowledge &k)
{
    ApprovedTranslation t;
    t.id = QStringLiteral("tr-1");
    t.organizationId = k.organizationId;
    t.caseId = k.caseId;
    t.clientId = k.clientId;
    t.notificationEventId = k.notificationEventId;
    t.sourceApprovalContentHash = k.approvalContentHash;
    t.sourceRequestHash = k.requestHash;
    t.sourceText = k.bodyText;
    return t;
}

} // namespace

TEST(ApprovedSource, AnyDifferenceBreaksTheMatch)
{
    const ApprovedKnowledge k = knowledge();
    EXPECT_TRUE(matchesApprovedSource(madeFrom(k), k));
    // Ids read as numbers and as texts compare alike.
    EXPECT_TRUE(matchesApprovedSource(parseTranslation(QJsonObject{{"organizationId", 7},
                                                                   {"caseId", "21"},
                                                                   {"clientId", 11},
                                                                   {"notificationEventId", 31},
                                                                   {"sourceApprovalContentHash", k.approvalContentHash},
                                                                   {"sourceRequestHash", k.requestHash},
                                                                   {"sourceText", k.bodyText}}),
                                      k));

    // Each change alters exactly one field. The trailing-space case shows that the source text is
    // compared exactly, with no trimming.
    const std::vector<std::pair<const char *, std::function<void(ApprovedTranslation &)>>> changes{
        {"office", [](ApprovedTranslation &t) { t.organizationId = QStringLiteral("8"); }},
        {"case", [](ApprovedTranslation &t) { t.caseId = QStringLiteral("22"); }},
        {"client", [](ApprovedTranslation &t) { t.clientId = QStringLiteral("12"); }},
        {"event", [](ApprovedTranslation &t) { t.notificationEventId = QStringLiteral("32"); }},
        {"approval fingerprint", [](ApprovedTranslation &t) { t.sourceApprovalContentHash = QString(64, u'c'); }},
        {"request fingerprint", [](ApprovedTranslation &t) { t.sourceRequestHash = QString(64, u'c'); }},
        {"one character of the text", [](ApprovedTranslation &t) { t.sourceText.replace(u'1', u'2'); }},
        {"trailing space", [](ApprovedTranslation &t) { t.sourceText += u' '; }},
    };
    for (const auto &[name, change] : changes) {
        ApprovedTranslation t = madeFrom(k);
        change(t);
        EXPECT_FALSE(matchesApprovedSource(t, k)) << name;
    }
}

TEST(ApprovedSource, KnowledgeOfAnotherScopeIsNotShown)
{
    const ApprovedKnowledge k = knowledge();
    // The scope is checked on office, case and client together. An empty office id never matches.
    EXPECT_TRUE(knowledgeInScope(k, "7", "21", "11"));
    EXPECT_FALSE(knowledgeInScope(k, "8", "21", "11"));
    EXPECT_FALSE(knowledgeInScope(k, "7", "22", "11"));
    EXPECT_FALSE(knowledgeInScope(k, "7", "21", "12"));
    EXPECT_FALSE(knowledgeInScope(k, {}, "21", "11"));
}

TEST(TranslationAddress, OnlyPlainIdsReachARequestPath)
{
    // Letters, digits, "_" and "-" pass up to 80 characters, while 81 characters fail. Dots,
    // slashes, spaces, "%" and non-ASCII letters all give "", and so does the empty string.
    const std::vector<std::pair<QString, QString>> cases{
        {"tr-1", "tr-1"},
        {"A_b-9", "A_b-9"},
        {QString(80, u'x'), QString(80, u'x')},
        {QString(81, u'x'), ""},
        {"..", ""},
        {"../events/31", ""},
        {"tr 1", ""},
        {"tr%2F1", ""},
        {"tr/1", ""},
        {"çeviri", ""},
        {"", ""},
    };
    for (const auto &[candidate, expected] : cases)
        EXPECT_EQ(safeTranslationId(candidate), expected) << candidate.toStdString();

    EXPECT_EQ(translationPath("tr-1", "approve"), "/norvak/approved-translations/tr-1/approve");
    // An id that would not pass the check above makes path building throw instead of producing a
    // path.
    EXPECT_THROW(translationPath("../x"), core::ApiError);

    // Leading zeros are dropped ("007" → "7"). Zero, negative numbers, fractions and text give "".
    // 9007199254740993 is 2^53 + 1, just past the largest integer a double holds exactly, and it
    // is refused too.
    const std::vector<std::pair<QString, QString>> ids{
        {"7", "7"}, {"007", "7"}, {"0", ""}, {"-1", ""}, {"1.5", ""}, {"abc", ""}, {"9007199254740993", ""}, {"", ""}};
    for (const auto &[candidate, expected] : ids)
        EXPECT_EQ(positiveIdOrEmpty(candidate), expected) << candidate.toStdString();
}

TEST(TranslationKeys, RepeatsReuseAndChangesRenew)
{
    int made = 0;
    // The injected generator numbers its keys, so each fresh key can be seen: the first is
    // "uuid-1".
    TranslationKeys keys([&made] { return QStringLiteral("uuid-%1").arg(++made); });

    const QString first = keys.generation("en-US", 1);
    EXPECT_EQ(first, "uuid-1");
    EXPECT_EQ(keys.generation("en-US", 1), first) << "a double submission is one translation";
    EXPECT_NE(keys.generation("de-DE", 1), first) << "another language is another request";
    EXPECT_NE(keys.generation("en-US", 2), first) << "a new attempt is another revision";

    const QString revise = keys.revision("tr-1", QString(64, u'a'), "Daha sade yaz");
    // The instruction is trimmed before it becomes part of the key, so surrounding spaces do not
    // create a new revision request.
    EXPECT_EQ(keys.revision("tr-1", QString(64, u'a'), "  Daha sade yaz "), revise);
    EXPECT_NE(keys.revision("tr-1", QString(64, u'a'), "Daha kısa yaz"), revise);
    EXPECT_NE(keys.revision("tr-1", QString(64, u'c'), "Daha sade yaz"), revise);
    EXPECT_NE(keys.revision("tr-2", QString(64, u'a'), "Daha sade yaz"), revise);

    // A preparation key depends on the translation, its hash and the channel list, and carries a
    // fixed prefix before the generated part.
    const QString prepare = keys.preparation("tr-1", QString(64, u'a'), {"SMS", "EMAIL"});
    EXPECT_TRUE(prepare.startsWith("norvak-approved-translation-notification-uuid-")) << prepare.toStdString();
    EXPECT_EQ(keys.preparation("tr-1", QString(64, u'a'), {"SMS", "EMAIL"}), prepare);
    EXPECT_NE(keys.preparation("tr-1", QString(64, u'a'), {"SMS"}), prepare);
    EXPECT_NE(keys.preparation("tr-1", QString(64, u'c'), {"SMS", "EMAIL"}), prepare);
    EXPECT_NE(keys.preparation("tr-2", QString(64, u'a'), {"SMS", "EMAIL"}), prepare);

    // Real keys are fresh UUIDs.
    TranslationKeys real;
    // The default generator produces 36 characters, the length of a UUID in text form.
    EXPECT_EQ(real.generation("en-US", 1).size(), 36);
}

TEST(TranslationRevisions, NothingIsOfferedPastTheLimit)
{
    // Revisions 1 to 19 allow another; from 20 on, and for 0, none is offered.
    EXPECT_TRUE(nextRevisionAvailable(1));
    EXPECT_TRUE(nextRevisionAvailable(19));
    EXPECT_FALSE(nextRevisionAvailable(20));
    EXPECT_FALSE(nextRevisionAvailable(21));
    EXPECT_FALSE(nextRevisionAvailable(0));
}

TEST(TranslationErrors, StatusComesFromTheErrorItsAnswerOrItsEnvelope)
{
    // The status is read from an HTTP error, from the envelope's own "status", or from a nested
    // "error.status". A network error or an exception that is not an ApiError gives 0.
    EXPECT_EQ(knowledgeErrorStatus(core::ApiError::httpStatus(409, QJsonObject{}, {})), 409);
    EXPECT_EQ(knowledgeErrorStatus(core::ApiError::fromEnvelope(QJsonObject{{"success", false}, {"status", 409}}, "x")),
              409);
    EXPECT_EQ(knowledgeErrorStatus(core::ApiError::fromEnvelope(
                  QJsonObject{{"success", false}, {"error", QJsonObject{{"status", 403}}}}, "x")),
              403);
    EXPECT_EQ(knowledgeErrorStatus(core::ApiError::network()), 0);
    EXPECT_EQ(knowledgeErrorStatus(std::runtime_error("x")), 0);
}

TEST(TargetLanguages, ArabicIsRightToLeft)
{
    // There are four target languages, and the first one is the default. Turkish is the source
    // language and is not a target.
    ASSERT_EQ(targetLanguages().size(), 4u);
    EXPECT_EQ(targetLanguages().front().value, kDefaultTargetLanguage);
    EXPECT_TRUE(isRightToLeft("ar-SA"));
    EXPECT_FALSE(isRightToLeft("en-US"));
    EXPECT_FALSE(isRightToLeft("tr-TR"));
    EXPECT_FALSE(isTargetLanguage("tr-TR"));
    // The HTML language keeps only the part before the region, so "ar-SA" gives "ar".
    EXPECT_EQ(htmlLanguage("ar-SA"), "ar");
}
