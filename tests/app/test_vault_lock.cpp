// When the open vault locks itself: the time without input read from a clock the test moves,
// input of the program's own windows, the session's lock, and what a lock does.

#include "app/vault_lock.h"
#include "core/clock.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

using namespace std::chrono_literals;

class TestVaultLock : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<ManualClock> m_clock;

    // An event of `kind` as a person's input in a window of the program gives it.
    static void input(QWindow &window, const QString &kind)
    {
        const QPointF at(10, 10);
        if (kind == "key") {
            QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(&window, &event);
        } else if (kind == "press") {
            QMouseEvent event(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
        } else if (kind == "wheel") {
            QWheelEvent event(at, at, {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&window, &event);
        } else if (kind == "move") {
            QMouseEvent event(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
        }
    }

private slots:
    void init()
    {
        m_clock = std::make_shared<ManualClock>();
        Clock::setInstance(m_clock);
    }
    void cleanup() { Clock::setInstance(nullptr); }

    void idleTime_data();
    void idleTime();
    void sessionLock_data();
    void sessionLock();
    void aLockDisarmsAndIsToldOnce();
};

void TestVaultLock::idleTime_data()
{
    QTest::addColumn<int>("idleMinutes");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<QString>("inputAfterFour"); // an input 4 minutes in; empty: none
    QTest::addColumn<QList<int>>("locksAt");     // minutes at which it has locked, 1 to 10

    QTest::newRow("after five minutes") << 5 << true << "" << QList<int>{5, 6, 7, 8, 9, 10};
    QTest::newRow("a key resets it") << 5 << true << "key" << QList<int>{9, 10};
    QTest::newRow("a click resets it") << 5 << true << "press" << QList<int>{9, 10};
    QTest::newRow("the wheel resets it") << 5 << true << "wheel" << QList<int>{9, 10};
    // A pointer passing over a window in the background is nobody using the vault.
    QTest::newRow("a move without focus does not")
        << 5 << true << "move" << QList<int>{5, 6, 7, 8, 9, 10};
    QTest::newRow("never") << 0 << true << "" << QList<int>{};
    QTest::newRow("not open") << 5 << false << "" << QList<int>{};
}

void TestVaultLock::idleTime()
{
    QFETCH(int, idleMinutes);
    QFETCH(bool, armed);
    QFETCH(QString, inputAfterFour);
    QFETCH(QList<int>, locksAt);

    QWindow window;
    VaultLock lock;
    lock.setIdleMinutes(idleMinutes);
    lock.setArmed(armed);
    QSignalSpy requested(&lock, &VaultLock::lockRequested);
    QList<int> lockedAt;
    for (int minute = 1; minute <= 10; ++minute) {
        m_clock->advance(1min);
        if (minute == 4 && !inputAfterFour.isEmpty())
            input(window, inputAfterFour);
        lock.checkIdle();
        if (!requested.isEmpty())
            lockedAt << minute;
    }
    QCOMPARE(lockedAt, locksAt);
    QCOMPARE(requested.size(), locksAt.isEmpty() ? 0 : 1); // once: the lock disarms it
}

void TestVaultLock::sessionLock_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("lockOnSessionLock");
    QTest::addColumn<bool>("locks");

    QTest::newRow("open, the setting on") << true << true << true;
    QTest::newRow("open, the setting off") << true << false << false;
    QTest::newRow("locked already") << false << true << false;
}

// The desktop session's lock (or the machine's sleep) locks the open vault, unless the person
// turned that off.
void TestVaultLock::sessionLock()
{
    QFETCH(bool, armed);
    QFETCH(bool, lockOnSessionLock);
    QFETCH(bool, locks);

    VaultLock lock;
    lock.setProperty("lockOnSessionLock", lockOnSessionLock);
    lock.setArmed(armed);
    QSignalSpy requested(&lock, &VaultLock::lockRequested);
    lock.sessionLocked();
    QCOMPARE(requested.size(), locks ? 1 : 0);
    QCOMPARE(lock.armed(), armed && !locks);
}

// The button's lock: told once, disarmed, and opening again starts the idle time afresh.
void TestVaultLock::aLockDisarmsAndIsToldOnce()
{
    VaultLock lock;
    lock.setIdleMinutes(5);
    lock.setArmed(true);
    QSignalSpy armed(&lock, &VaultLock::armedChanged);
    QSignalSpy requested(&lock, &VaultLock::lockRequested);
    lock.lock();
    lock.lock();
    QCOMPARE(requested.size(), 1);
    QCOMPARE(armed.size(), 1);
    QVERIFY(!lock.armed());

    m_clock->advance(1h);
    lock.setArmed(true);
    m_clock->advance(4min);
    lock.checkIdle();
    QCOMPARE(requested.size(), 1);
    m_clock->advance(1min);
    lock.checkIdle();
    QCOMPARE(requested.size(), 2);
}

QTEST_MAIN(TestVaultLock)
#include "test_vault_lock.moc"
