// The vault's health at N entries: scoring every password with zxcvbn and counting the reused
// ones, first with an empty cache (the vault's first result), then with the cache filled (every
// later result: an edit, another device's change), and with one password changed. A program
// of its own on the health library: it needs neither the emulators nor the client.
//
//   ostrel_password_health_bench [--entries 10000] [--runs 5] [--json FILE]
//
// Figures are medians in milliseconds. Run it on a Release build; the figures are a record,
// not a test.

#include "bench_statistics.h"
#include "services/password_health.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSysInfo>
#include <cstdio>
#include <cstdlib>

using namespace Benchmarks;

namespace {

const QStringList Sites{"GitHub", "Google", "Amazon", "Netflix", "Bank",
                        "Mail",   "Shop",   "Forum",  "Airline", "Insurance"};

// A vault as people keep one: most passwords generated, a fifth reused from a small pool, a
// tenth made of words, names and years.
QList<PasswordEntry> vault(int count, QRandomGenerator &random)
{
    const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()");
    const auto generated = [&] {
        QString password;
        for (int i = 0; i < 16; ++i)
            password += alphabet.at(random.bounded(int(alphabet.size())));
        return password;
    };
    QStringList pool;
    for (int i = 0; i < 200; ++i)
        pool << generated();
    QList<PasswordEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString site = Sites.at(i % Sites.size()) + ' ' + QString::number(i);
        const int kind = random.bounded(10);
        const QString password = kind < 2 ? pool.at(random.bounded(int(pool.size())))
                                 : kind < 3
                                     ? Sites.at(i % Sites.size()) + QString::number(1950 + i % 70)
                                     : generated();
        entries << PasswordEntry(QString::number(1700000000000LL + i), site, "", "zoe@example.com",
                                 "", "zoe", password, false, "");
    }
    return entries;
}

double timeOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"entries", "Entries in the vault.", "N", "10000"});
    parser.addOption({"runs", "Runs of each figure.", "N", "5"});
    parser.addOption({"json", "Write the runs to this file.", "FILE"});
    parser.process(app);
    const int count = parser.value("entries").toInt();
    const int runs = parser.value("runs").toInt();
    if (count <= 0 || runs <= 0) {
        std::fprintf(stderr, "password health bench: --entries and --runs must be positive\n");
        return 1;
    }

    QRandomGenerator random(15);
    const QList<PasswordEntry> entries = vault(count, random);
    QList<PasswordEntry> oneChanged = entries;
    const PasswordEntry &first = entries.first();
    oneChanged[0] = PasswordEntry(first.id(), first.siteName(), "", first.email(), "",
                                  first.nickName(), "a new one 2024", false, "");

    QList<double> cold, warm, changed;
    HealthReport report;
    for (int run = 0; run < runs; ++run) {
        PasswordHealthCache cache;
        cold << timeOf([&] { report = PasswordHealth::assess(entries, cache, false); });
        warm << timeOf([&] { report = PasswordHealth::assess(entries, cache, false); });
        changed << timeOf([&] { report = PasswordHealth::assess(oneChanged, cache, false); });
    }

    std::printf("Password health, %d entries (%d weak, %d reused), medians of %d runs:\n", count,
                report.weakCount, report.reusedCount, runs);
    std::printf("  first result, empty cache: %9.1f ms\n", median(cold));
    std::printf("  same result, cache filled: %9.1f ms\n", median(warm));
    std::printf("  one password changed:      %9.1f ms\n", median(changed));

    if (parser.isSet("json")) {
        QFile file(parser.value("json"));
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "password health bench: cannot write %s\n",
                         qPrintable(parser.value("json")));
            return 1;
        }
        file.write(
            QJsonDocument(QJsonObject{
                              {"date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                              {"machine", QSysInfo::prettyProductName()},
                              {"entries", count},
                              {"coldMs", toJson(cold)},
                              {"warmMs", toJson(warm)},
                              {"oneChangedMs", toJson(changed)},
                          })
                .toJson());
    }
    return 0;
}
