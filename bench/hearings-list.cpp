// An office with 5,000 hearings: from opening the hearing list until its first page is painted,
// and a search typed into it until the filtered page is painted. The service is the scriptable
// test peer answering with a prepared list, so the time is the client's own (reading, indexing,
// filtering and rendering), not the service's.
//   hearings-list [--hearings N] [--runs N]
#include "records/records_harness.h"

#include "app/hearings/hearing_screens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>

using namespace norvak;
using namespace norvak::test;

int main(int argc, char **argv)
{
    // Set before QApplication is built so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 5000, runs = 5;
    const QStringList args = app.arguments();
    // A flag in the last position has no value and is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--hearings"))
            count = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }

    RecordsHarness h;
    QJsonArray cases, hearingList;
    // 200 cases, spread over 40 courts (case 40 → court 1, case 39 → court 40).
    for (int c = 1; c <= 200; ++c)
        cases.append(QJsonObject{{"id", c},
                                 {"number", QStringLiteral("2025/%1 E.").arg(c)},
                                 {"clientName", QStringLiteral("Müvekkil %1").arg(c)},
                                 {"court", QStringLiteral("İstanbul %1. Asliye Hukuk").arg(c % 40 + 1)}});
    const QDateTime start(QDate(2015, 1, 5), QTime(7, 0), QTimeZone::utc());
    // Hearings are 13 hours apart from 5 January 2015 07:00 UTC. caseId is i % 200 + 1, so hearing
    // 1 → case 2 and hearing 200 → case 1. Every seventh hearing is adjourned, and locations cycle
    // through 30 rooms.
    for (int i = 1; i <= count; ++i)
        hearingList.append(
            QJsonObject{{"id", i},
                        {"caseId", i % 200 + 1},
                        {"scheduledAt", start.addSecs(qint64(i) * 3600 * 13).toString(Qt::ISODateWithMs)},
                        {"status", i % 7 == 0 ? "ADJOURNED" : "SCHEDULED"},
                        {"title", i % 3 == 0 ? "Bilirkişi incelemesi" : "Ön inceleme"},
                        {"location", QStringLiteral("Duruşma salonu %1").arg(i % 30)},
                        {"version", 1}});
    // The prepared answers: one case page marked as having no next page, and the whole hearing
    // list in one envelope.
    h.server.queue("GET", "/api/norvak/cases", RecordsHarness::page(cases, 1, false));
    h.server.queue("GET", "/api/norvak/hearings", Answer::envelope(200, true, "ok", hearingList));

    std::vector<qint64> open, search;
    for (int run = 0; run < runs; ++run) {
        // A new service, view and screen on every run, and the query cache is cleared at the end
        // of each run, so every run measures a cold open.
        hearings::HearingService service(*h.api);
        std::unique_ptr<ui::Screen> screen;
        // Renders the screen once it exists, and an empty fragment before that.
        ui::TestView view([&] { return screen ? screen->render() : ui::fragment(); }, &h.timers);
        QElapsedTimer clock;
        clock.start();
        hearings::HearingsContext ctx;
        ctx.records = h.context(view.view());
        ctx.hearings = &service;
        screen = hearings::makeHearingListScreen(ctx);
        view.view().invalidate();
        // Open time ends when the text "Duruşmayı aç" appears. After 60 s without it, the bench
        // stops with exit code 1.
        if (!view.waitFor([&] { return view.has(ui::byText("Duruşmayı aç")); }, 60000)) {
            std::fprintf(stderr, "the list did not show\n");
            return 1;
        }
        open.push_back(clock.elapsed());
        clock.restart();
        // Types the search, advances the harness timers by 400 ms so time-driven work from typing
        // runs, then settles the view before the clock is read.
        view.setValue(ui::byRole("searchbox"), QStringLiteral("salonu 7"));
        view.advance(400);
        view.settle();
        search.push_back(clock.elapsed());
        h.queries.clear();
    }
    // Upper-middle median, as in the other benches.
    auto median = [](std::vector<qint64> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("hearings-list: %d hearings, %d runs\n", count, runs);
    std::printf("  open list to first page painted: median %lld ms (first %lld ms)\n",
                static_cast<long long>(median(open)), static_cast<long long>(open.front()));
    std::printf("  search to filtered page painted: median %lld ms\n", static_cast<long long>(median(search)));
    return 0;
}
