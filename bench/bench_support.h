#pragma once

#include "bench_statistics.h"
#include "core/error.h"
#include "core/future.h"
#include "firebase/app_options.h"
#include "models/password_entry.h"
#include "platform/secure_store.h"
#include "support/js/firebase_peer.h"
#include "support/memory_secure_store.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class HomeScreenState;

// What the benches share: waiting, seeding a vault, signing in, running a child of this
// program, and the figures' tables and JSON. Each bench is in a file of its own, declared at
// the end.
namespace Benchmarks {

constexpr int TimeoutMs = 180000;
inline const QString AccountPassword = QStringLiteral("bench-password-1");

[[noreturn]] void fail(const QString &why);

// The session record of this run only: the benches need no keyring.
using MemoryStore = MemorySecureStore;

// Runs the event loop until `done` holds.
template <typename Predicate> void waitUntil(Predicate done, const char *what)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // so that the timeout is seen even when nothing else happens
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > TimeoutMs)
            fail(QStringLiteral("timed out waiting for %1").arg(QLatin1String(what)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

template <typename T> T await(QFuture<T> future, const char *what)
{
    waitUntil([&] { return future.isFinished(); }, what);
    try {
        if constexpr (std::is_void_v<T>)
            future.waitForFinished();
        else
            return future.result();
    } catch (const Error &e) {
        fail(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), e.message()));
    }
}

QJsonValue peerCall(FirebasePeer &peer, const QJsonObject &command);

PasswordEntry benchEntry(const QString &id);
QJsonObject entryJson(const PasswordEntry &entry);
// Entry i of a vault named as people name their sites: some shared words, so that a search
// matches some, many or none.
PasswordEntry namedEntry(int i);

// A fresh default application (a new client) whose Auth client restores `session`.
void startApp(const FirebaseOptions &options, std::shared_ptr<MemoryStore> session);
// A signed-in default application over an in-memory session, for the child processes; the
// session, for starting the application again signed in.
std::shared_ptr<MemoryStore> startSignedIn(const FirebaseOptions &options, const QString &email);
void endSignedIn();

// Waits for the state's first result and checks it holds `size` entries.
void awaitFirstResult(HomeScreenState &state, int size);

// The default application over an in-memory session, with a fresh Firestore client.
class Bench
{
public:
    Bench(FirebaseOptions options, FirebasePeer &peer);

    // A fresh default application whose Auth client restores the session kept in m_store.
    void restartApp();
    // A new account, signed in on both sides.
    QString newAccount(const QString &tag);
    // On a fresh client, a new account whose vault holds `size` entries named as people name
    // their sites (namedEntry); its collection.
    QString newNamedVault(const QString &tag, int size);
    // `count` entries made by `entryAt` (0 to count - 1), in batches so that no one call
    // grows too large.
    void seed(const QString &collection, int count,
              const std::function<PasswordEntry(int)> &entryAt);

    const QString &email() const { return m_email; }
    FirebasePeer &peer() const { return m_peer; }
    std::shared_ptr<MemoryStore> store() const { return m_store; }

private:
    FirebaseOptions m_options;
    FirebasePeer &m_peer;
    std::shared_ptr<MemoryStore> m_store = std::make_shared<MemoryStore>();
    QString m_email;
};

struct Series
{
    QString name;
    QList<double> ours, js, raw;
};

// Runs `command` and returns its answer: the last JSON line it printed (a profiler around it
// may print after it); its stderr goes through.
QJsonObject runForAnswer(QStringList command, const QString &what);
// Runs this program again with `arguments` (under `wrapper` if given) and returns its answer.
QJsonObject runChild(const QStringList &wrapper, const QStringList &arguments, const char *what);

// The option's comma-separated numbers.
QList<int> intList(const QCommandLineParser &parser, const QCommandLineOption &option);
// The option's number, raised to `least`.
int atLeast(const QCommandLineParser &parser, const QCommandLineOption &option, int least);

QJsonObject machine();
void printTable(const QStringList &header, const QList<QStringList> &rows);
void writeResults(const QString &path, const QJsonObject &results);

// The benches, one file each. Each returns its figures and adds its rows to `table`.
QJsonObject benchInitialSnapshot(Bench &bench, const QList<int> &sizes, int runs,
                                 QList<QStringList> &table);
QJsonObject benchWriteToSecond(Bench &bench, FirebasePeer &peer, const FirebaseOptions &options,
                               int writes, QList<QStringList> &table);
QJsonObject benchSearch(Bench &bench, int size, int count, int callgrindCount,
                        QList<QStringList> &table);
QJsonObject benchStartup(int runs, QList<QStringList> &table);
QJsonObject benchMemory(Bench &bench, const QList<int> &sizes, int runs, QList<QStringList> &table);
QJsonObject benchUnlock(Bench &bench, const QList<int> &sizes, int runs, QList<QStringList> &table);
QJsonObject benchImport(Bench &bench, int rows, QList<QStringList> &table);

// The children this program runs of itself, in their benches' files; each returns the exit code.
int callgrindChild(const FirebaseOptions &options, const QString &email, int size, int count);
int memoryChild(const FirebaseOptions &options, const QString &email, int size);
int unlockChild(const FirebaseOptions &options, const QString &email, int size, int runs);

} // namespace Benchmarks
