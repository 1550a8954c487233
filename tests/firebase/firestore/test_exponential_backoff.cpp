// The reconnect delays, with a clock and a random source the test sets.

#include "firebase/firestore/exponential_backoff.h"

#include <QTest>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

class TestExponentialBackoff : public QObject
{
    Q_OBJECT

private slots:
    void delaysGrowByTheFactorUpToTheMaximum();
    void jitterSpreadsEachDelay_data();
    void jitterSpreadsEachDelay();
    void timeAlreadyPassedCounts();
    void resets();

private:
    ExponentialBackoff make(double random = 0.5)
    {
        m_random = random;
        return ExponentialBackoff(
            {}, [this] { return m_now; }, [this] { return m_random; });
    }
    // Waits out `delay` on the fake clock, as the caller would before its attempt.
    void wait(milliseconds delay) { m_now += delay; }

    std::chrono::steady_clock::time_point m_now{};
    double m_random = 0.5;
};

void TestExponentialBackoff::delaysGrowByTheFactorUpToTheMaximum()
{
    ExponentialBackoff backoff = make(); // 0.5: no jitter
    QList<qint64> delays;
    for (int i = 0; i < 14; ++i) {
        const milliseconds delay = backoff.nextDelay();
        delays << delay.count();
        wait(delay);
    }
    // The first attempt goes at once, then 1 s growing by 1.5 to at most 60 s.
    QCOMPARE(delays, (QList<qint64>{0, 1000, 1500, 2250, 3375, 5062, 7593, 11389, 17083, 25624,
                                    38436, 57654, 60000, 60000}));
}

void TestExponentialBackoff::jitterSpreadsEachDelay_data()
{
    QTest::addColumn<double>("random");
    QTest::addColumn<qint64>("third"); // the delay after two failures: 1.5 s at its middle
    QTest::newRow("lowest") << 0.0 << qint64(750);
    QTest::newRow("middle") << 0.5 << qint64(1500);
    QTest::newRow("near highest") << 0.999 << qint64(2248);
}

void TestExponentialBackoff::jitterSpreadsEachDelay()
{
    QFETCH(double, random);
    QFETCH(qint64, third);
    ExponentialBackoff backoff = make(random);
    wait(backoff.nextDelay());
    wait(backoff.nextDelay());
    QCOMPARE(backoff.nextDelay().count(), third);
}

void TestExponentialBackoff::timeAlreadyPassedCounts()
{
    ExponentialBackoff backoff = make();
    QCOMPARE(backoff.nextDelay(), 0ms);
    // The attempt failed 400 ms after it started: 600 ms of the 1 s are left.
    wait(400ms);
    QCOMPARE(backoff.nextDelay(), 600ms);
    wait(600ms);
    // Failed after longer than the next delay: try again at once.
    wait(5s);
    QCOMPARE(backoff.nextDelay(), 0ms);
}

void TestExponentialBackoff::resets()
{
    ExponentialBackoff backoff = make();
    for (int i = 0; i < 4; ++i)
        wait(backoff.nextDelay());
    backoff.reset();
    QCOMPARE(backoff.nextDelay(), 0ms);
    QCOMPARE(backoff.nextDelay(), 1000ms);

    backoff.resetToMax();
    QCOMPARE(backoff.nextDelay(), 60000ms);
}

QTEST_GUILESS_MAIN(TestExponentialBackoff)
#include "test_exponential_backoff.moc"
