// 6. Unlock to the list drawn: for each size, a child process of this program
// (`--unlock-child EMAIL`) shows the home screen as an unlock does, again and again, each time on
// a fresh client: with no copy on this device (the list comes from the service, and is kept),
// with the copy (the service reachable too, as at a usual unlock), and with the copy while the
// service cannot be reached.

#include "bench_support.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/local_store.h"
#include "screens/home_screen_state.h"
#include "support/material_window.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstdio>

namespace Benchmarks {
namespace {

enum class From
{
    Service,     // no copy on this device
    Copy,        // the copy, the service reachable
    CopyOffline, // the copy, the service unreachable
};

// A port nobody answers on: the service out of reach, refused at once.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        fail("no free port");
    return server.serverPort();
}

qint64 storeBytes(const QString &file)
{
    qint64 bytes = 0;
    for (const QString &part : LocalStore::filesOf(file))
        bytes += QFileInfo(part).size();
    return bytes;
}

// The window of the locked program: the home screen is pushed onto its stack at unlock.
class UnlockWindow
{
public:
    UnlockWindow()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.loadData(materialWindow(HomeScreenImports, HomeScreenComponent + R"(
    function showHome() {
        stack.push(homeComponent, {}, StackView.Immediate)
    }
    function lock() { stack.clear(StackView.Immediate) }
    StackView { id: stack; anchors.fill: parent })"));
        m_window = m_engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
        if (!m_window)
            fail("the window did not load");
    }

    // Milliseconds from the unlock to the first frame drawn with all `size` entries listed.
    double unlock(int size)
    {
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(m_window, "showHome");
        HomeScreenState *state = m_window->findChild<HomeScreenState *>();
        if (!state)
            fail("the home screen did not load");
        waitUntil(
            [&] {
                return state->listState() != HomeScreenState::ListState::Loading &&
                       state->entries()->rowCount() == size;
            },
            "the home screen's list");
        bool drawn = false;
        const QMetaObject::Connection connection = QObject::connect(
            m_window, &QQuickWindow::frameSwapped, m_window, [&] { drawn = true; });
        m_window->update();
        waitUntil([&] { return drawn; }, "the list drawn");
        const double ms = clock.nsecsElapsed() / 1e6;
        QObject::disconnect(connection);
        return ms;
    }

    // The home screen goes, and with it the vault's copy is closed.
    void lock()
    {
        QMetaObject::invokeMethod(m_window, "lock");
        waitUntil(
            [&] {
                // The stack deletes the screen later: the plain event loop never gets to it.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !m_window->findChild<HomeScreenState *>();
            },
            "the lock");
    }

private:
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_window = nullptr;
};

} // namespace

QJsonObject benchUnlock(Bench &bench, const QList<int> &sizes, int runs, QList<QStringList> &table)
{
    QJsonArray results;
    for (int size : sizes) {
        bench.newNamedVault(QStringLiteral("unlock"), size);
        const QJsonObject child = runChild({},
                                           {"--unlock-child", bench.email(), "--search-entries",
                                            QString::number(size), "--runs", QString::number(runs)},
                                           "unlock");
        const double copy = child["copyMedianMs"].toDouble();
        const double service = child["serviceMedianMs"].toDouble();
        const double offline = child["copyOfflineMedianMs"].toDouble();
        const double perEntry = child["storeBytesPerEntry"].toDouble();
        const bool judged = size == 1000;
        const bool met = copy <= 100;
        QJsonObject result = child;
        result.insert("target", "from the copy <= 100 ms at 1,000 entries");
        if (judged)
            result.insert("met", met);
        results.append(result);
        table.append({QStringLiteral("unlock to list, %1 entries").arg(size),
                      QString::number(copy, 'f', 1) + " ms",
                      QStringLiteral("from the service %1 ms, copy offline %2 ms, %3 B/entry")
                          .arg(service, 0, 'f', 1)
                          .arg(offline, 0, 'f', 1)
                          .arg(perEntry, 0, 'f', 0),
                      judged ? (met ? "met (<= 100 ms)" : "missed (<= 100 ms)") : "-"});
    }
    return QJsonObject{{"sizes", results}};
}

// The unlock child: a program of its own, so that the copy's folder and keys are its own.
int unlockChild(const FirebaseOptions &options, const QString &email, int size, int runs)
{
    QTemporaryDir home;
    if (!home.isValid())
        fail("no temporary folder");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    // The copy's key in memory: the bench needs no keyring.
    setPlatformSecureStore(std::make_shared<MemoryStore>());
    QQuickStyle::setStyle(QStringLiteral("Material"));

    const std::shared_ptr<MemoryStore> session = startSignedIn(options, email);
    const QString file = LocalStore::fileFor(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/vault",
        FirebaseApp::instance()->auth()->currentUser()->uid);
    FirebaseOptions unreachable = options;
    unreachable.firestoreEmulatorPort = closedPort();

    UnlockWindow window;
    const auto run = [&](From from) {
        window.lock();
        if (from == From::Service) {
            for (const QString &part : LocalStore::filesOf(file))
                QFile::remove(part);
        } else if (!QFile::exists(file)) {
            fail("no copy on this device after a run from the service");
        }
        startApp(from == From::CopyOffline ? unreachable : options, session);
        return window.unlock(size);
    };

    // One of each first, not counted: the emulator's first query, the screen's first compile.
    run(From::Service);
    run(From::Copy);
    QList<double> service, copy, offline;
    for (int i = 0; i < runs; ++i) {
        // Each kind goes first in turn, so that drift hits all alike.
        const From order[3][3] = {{From::Service, From::Copy, From::CopyOffline},
                                  {From::Copy, From::CopyOffline, From::Service},
                                  {From::CopyOffline, From::Service, From::Copy}};
        for (From from : order[i % 3]) {
            const double ms = run(from);
            (from == From::Service ? service : from == From::Copy ? copy : offline) << ms;
        }
        std::fprintf(stderr,
                     "  %d entries, run %d: service %.1f ms, copy %.1f ms, offline %.1f ms\n", size,
                     i + 1, service.last(), copy.last(), offline.last());
    }
    window.lock();
    const qint64 bytes = storeBytes(file);
    endSignedIn();
    std::printf("%s\n",
                QJsonDocument(QJsonObject{{"entries", size},
                                          {"runs", runs},
                                          {"serviceMs", toJson(service)},
                                          {"copyMs", toJson(copy)},
                                          {"copyOfflineMs", toJson(offline)},
                                          {"serviceMedianMs", median(service)},
                                          {"copyMedianMs", median(copy)},
                                          {"copyOfflineMedianMs", median(offline)},
                                          {"storeBytes", bytes},
                                          {"storeBytesPerEntry", size ? double(bytes) / size : 0}})
                    .toJson(QJsonDocument::Compact)
                    .constData());
    std::fflush(stdout);
    return 0;
}

} // namespace Benchmarks
