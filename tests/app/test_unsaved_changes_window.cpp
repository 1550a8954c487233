// Closing the window while the cloud has not confirmed some writes: the real window, a real
// account on the Auth emulator, the Firestore emulator behind a proxy that the test cuts, so
// that writes stay unconfirmed until it is restored.

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/tcp_proxy.h"
#include "services/database_service.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/futures.h"
#include "support/qml_modules.h"
#include "support/vault_fixture.h"
#include "support/window_capture.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace {

PasswordEntry entry(const QString &id)
{
    return PasswordEntry(id, "site " + id, "", "ada@example.com", "", "", "pw", false, "");
}

// The program's window, as main() loads it.
class MainWindow
{
public:
    // A failed load leaves window null instead of failing here; ready() reports it, so a test
    // checks ready() before it calls anything else on this class.
    MainWindow()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
        if (m_engine.rootObjects().size() == 1)
            window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    }
    bool ready() const { return window && QTest::qWaitForWindowExposed(window); }

    // The question, once it is open; null otherwise.
    QObject *question() const
    {
        // A question closed a moment ago may still be on its way out.
        const auto dialogs =
            window->findChildren<QObject *>(QStringLiteral("unsavedChangesDialog"));
        for (QObject *dialog : dialogs) {
            if (dialog->property("opened").toBool())
                return dialog;
        }
        return nullptr;
    }
    // Empty when no question is open, so a comparison fails on the text instead of crashing.
    QString questionText() const
    {
        QObject *dialog = question();
        auto *text = dialog ? dialog->findChild<QQuickItem *>(QStringLiteral("unsavedChangesText"))
                            : nullptr;
        return text ? text->property("text").toString() : QString();
    }
    // A failed check in here returns from press() alone: the test is marked as failed, but its
    // next line still runs.
    void press(const char *button) const
    {
        auto *item = window->findChild<QQuickItem *>(QLatin1String(button));
        QVERIFY2(item, button);
        // The centre is right only once pending layout is done. A 120 by 40 button is hit at (60,
        // 20) of its own coordinates, mapped into the window.
        QVERIFY(QQuickTest::qWaitForPolish(window));
        const QPointF centre = item->mapToScene(QPointF(item->width(), item->height()) / 2);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

    QQuickWindow *window = nullptr;

private:
    QQmlApplicationEngine m_engine;
};

} // namespace

class TestUnsavedChangesWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void closesAtOnceWhenNothingWaits();
    void asksWhileWritesWaitAndKeepsOpen();
    void quitsAnywayWhenAsked();
    void closesByItselfOnceEverythingIsSaved();

private:
    bool holdWrites(int count);

    FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    std::unique_ptr<TcpProxy> m_proxy;
};

void TestUnsavedChangesWindow::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The next two lines wipe accounts and documents, so nothing goes on unless the options point
    // at emulators.
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(AuthEmulatorAdmin(m_options).clearAccounts(), "no Auth emulator; start it first");
    QVERIFY2(FirestoreEmulatorAdmin(m_options).clearDocuments(), "no Firestore emulator");
    m_proxy = std::make_unique<TcpProxy>(m_options.emulatorHost, m_options.firestoreEmulatorPort);
    QVERIFY(m_proxy->listen());
}

// Gives each test a new app, a newly created account and an open proxy. Signing out needs the old
// app, so it precedes reset(); the proxy is opened before initializeApp() so that the new client
// can connect. Before the first test there is no app yet, and the sign-out is skipped.
void TestUnsavedChangesWindow::init()
{
    if (FirebaseApp::instance() && auth()->currentUser())
        QCOMPARE(outcomeOf(auth()->signOut()), QString());
    FirebaseApp::reset();
    m_proxy->cut();
    QVERIFY(m_proxy->restore());
    FirebaseOptions viaProxy = m_options;
    // Only Firestore goes through the proxy. Auth and the admin helpers use the direct ports, so
    // cutting the proxy does not disturb them.
    viaProxy.firestoreEmulatorPort = m_proxy->port();
    QCOMPARE(outcomeOf(FirebaseApp::initializeApp(viaProxy)), QString());
    QVERIFY(QTest::qWaitFor([] { return auth()->isStateKnown(); }, OperationTimeoutMs));
    // Without this the same address could not be registered again from the second test on.
    QVERIFY(AuthEmulatorAdmin(m_options).clearAccounts());
    QCOMPARE(outcomeOf(auth()->createUserWithEmailAndPassword("ada@example.com", "pw-123456")),
             QString());
}

void TestUnsavedChangesWindow::cleanupTestCase()
{
    if (FirebaseApp::instance() && auth()->currentUser())
        outcomeOf(auth()->signOut());
    FirebaseApp::reset();
}

// Saves `count` entries with the cloud out of reach: they stay unconfirmed.
bool TestUnsavedChangesWindow::holdWrites(int count)
{
    // Cut first: a write sent before that could be confirmed, and the count would fall short.
    m_proxy->cut();
    const DatabaseService database;
    // The saves are not awaited, since no confirmation can arrive. Ids start at 1, so a count of 2
    // saves "1" and "2".
    for (int i = 1; i <= count; ++i)
        database.saveEntry(entry(QString::number(i)));
    // An exact match, so writes carried over from an earlier test would show:
    // asksWhileWritesWaitAndKeepsOpen ends with three held, and the next test expects one.
    return store()->pendingChangeCount() == count;
}

void TestUnsavedChangesWindow::closesAtOnceWhenNothingWaits()
{
    MainWindow main;
    QVERIFY(main.ready());
    QCOMPARE(store()->pendingChangeCount(), 0);
    main.window->close();
    QTRY_VERIFY(!main.window->isVisible());
    QVERIFY(!main.question());
}

void TestUnsavedChangesWindow::asksWhileWritesWaitAndKeepsOpen()
{
    QVERIFY(holdWrites(2));
    MainWindow main;
    QVERIFY(main.ready());

    main.window->close();
    QTRY_VERIFY(main.question());
    QVERIFY(main.window->isVisible());
    QCOMPARE(main.questionText(), QStringLiteral("2 changes are not yet saved to the cloud"));
    captureWindow(main.window, "unsaved_changes_question");

    main.press("keepOpenButton");
    QTRY_VERIFY(!main.question());
    QVERIFY(main.window->isVisible());
    // Keeping the window open neither drops the held writes nor confirms them.
    QCOMPARE(store()->pendingChangeCount(), 2);

    // Asked again at the next attempt; one more write shows in the count.
    DatabaseService().saveEntry(entry("3"));
    // The proxy is still cut, so the third write has joined the two before it.
    main.window->close();
    QTRY_VERIFY(main.question());
    QCOMPARE(main.questionText(), QStringLiteral("3 changes are not yet saved to the cloud"));
}

void TestUnsavedChangesWindow::quitsAnywayWhenAsked()
{
    QVERIFY(holdWrites(1));
    MainWindow main;
    QVERIFY(main.ready());
    main.window->close();
    QTRY_VERIFY(main.question());
    QCOMPARE(main.questionText(), QStringLiteral("1 change is not yet saved to the cloud"));
    main.press("quitAnywayButton");
    QTRY_VERIFY(!main.window->isVisible());
}

void TestUnsavedChangesWindow::closesByItselfOnceEverythingIsSaved()
{
    QVERIFY(holdWrites(2));
    MainWindow main;
    QVERIFY(main.ready());
    main.window->close();
    QTRY_VERIFY(main.question());

    QVERIFY(m_proxy->restore());
    // Nothing here prods the client: it has to find the connection again and send both writes by
    // itself, hence the wait of up to 90 seconds.
    QVERIFY(QTest::qWaitFor([] { return store()->pendingChangeCount() == 0; }, 90000));
    // No button was pressed: the close asked for earlier now goes through.
    QTRY_VERIFY(!main.window->isVisible());
    // Read straight from the emulator, past the proxy and the client, so an empty pending count
    // alone is not taken as proof. "2" is the last entry that holdWrites(2) saved.
    QVERIFY(FirestoreEmulatorAdmin(m_options).readRaw(myCollection() + QStringLiteral("/2")));
}

QTEST_MAIN(TestUnsavedChangesWindow)
#include "test_unsaved_changes_window.moc"
