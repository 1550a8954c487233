// Whether a record the keychain did not find is only locked: asked of a stand-in Secret Service
// on a bus of the test's own, which answers as scripted (the session's gnome-keyring cannot be
// made to fail on demand).

#include "platform/locked_secret_probe_dbus.h"
#include "platform/private_system_bus.h"
#include "support/futures.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Attributes = QMap<QString, QString>;

// org.freedesktop.Secret.Service's SearchItems only.
class StandInSecretService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")

public:
    enum class Answer
    {
        Unlocked,
        Locked,
        Nothing,
        Error
    };
    Answer answer = Answer::Nothing;
    Attributes asked;

public slots:
    QList<QDBusObjectPath> SearchItems(const QMap<QString, QString> &attributes,
                                       QList<QDBusObjectPath> &locked)
    {
        asked = attributes;
        const QList<QDBusObjectPath> item{
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/1"))};
        locked = answer == Answer::Locked ? item : QList<QDBusObjectPath>();
        if (answer == Answer::Error)
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                           QStringLiteral("the keyring daemon is busy"));
        return answer == Answer::Unlocked ? item : QList<QDBusObjectPath>();
    }
};

} // namespace

class TestLockedSecretProbe : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    PrivateSystemBus m_bus;

    QDBusConnection bus(const QString &name) const
    {
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<Attributes>();
        const QString failed = m_bus.start(m_dir.path());
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
    }

    // Locked: true. Unlocked or absent: false. A service that fails to answer: the read must
    // fail, so the probe fails. No Secret Service on the bus: nothing can be locked.
    void answers_data()
    {
        QTest::addColumn<int>("answer"); // -1: no service on the bus
        QTest::addColumn<QString>("outcome");
        QTest::newRow("locked") << int(StandInSecretService::Answer::Locked) << "locked";
        QTest::newRow("unlocked") << int(StandInSecretService::Answer::Unlocked) << "not locked";
        QTest::newRow("absent") << int(StandInSecretService::Answer::Nothing) << "not locked";
        QTest::newRow("service fails")
            << int(StandInSecretService::Answer::Error)
            << "could not tell whether it is locked: the keyring daemon is busy";
        QTest::newRow("no service") << -1 << "not locked";
    }
    void answers()
    {
        QFETCH(int, answer);
        QFETCH(QString, outcome);
        // Connections of this row only: a name owned in an earlier row must be gone.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        StandInSecretService secrets;
        {
            QDBusConnection serviceBus = bus("service " + tag);
            if (answer >= 0) {
                secrets.answer = StandInSecretService::Answer(answer);
                QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/secrets"),
                                                  &secrets, QDBusConnection::ExportAllSlots));
                QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.secrets")));
            }
            QFuture<bool> probed = lockedSecretExists(
                QStringLiteral("Ostrel"), QStringLiteral("master_key"), bus("client " + tag));
            QVERIFY(completesHere(probed));
            const QString failure = failureOf(probed);
            QCOMPARE(failure.isEmpty() ? (probed.result() ? QStringLiteral("locked")
                                                          : QStringLiteral("not locked"))
                                       : failure,
                     outcome);
            if (answer >= 0)
                QCOMPARE(secrets.asked, (Attributes{{"user", "master_key"}, {"server", "Ostrel"}}));
        }
        QDBusConnection::disconnectFromBus("service " + tag);
        QDBusConnection::disconnectFromBus("client " + tag);
    }
};

QTEST_GUILESS_MAIN(TestLockedSecretProbe)
#include "test_locked_secret_probe.moc"
