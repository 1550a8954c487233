// MasterKeyStore over the keychain store of the test session (gnome-keyring). The platform
// store is pointed at a test service name, so a developer's real master key is never touched.

#include "core/error.h"
#include "support/futures.h"
#include "platform/keychain_secure_store.h"
#include "services/master_key_store.h"

#include <QTest>
#include <QThread>
#include <memory>

namespace {

const QString TestService = QStringLiteral("Ostrel Password Manager Cloud (master key test)");

} // namespace

class TestMasterKeyStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void recordLifecycle();

private:
    void removeRecord();
};

void TestMasterKeyStore::initTestCase()
{
    setPlatformSecureStore(std::make_shared<KeychainSecureStore>(TestService));
    removeRecord(); // fails here, once, when there is no keyring session
}

void TestMasterKeyStore::init()
{
    removeRecord();
}

void TestMasterKeyStore::cleanupTestCase()
{
    removeRecord();
    setPlatformSecureStore(nullptr);
}

void TestMasterKeyStore::removeRecord()
{
    auto remove = KeychainSecureStore(TestService).remove(QStringLiteral("master_key"));
    QVERIFY2(completesHere(remove), "the keyring did not answer in time");
    QVERIFY2(failureOf(remove).isEmpty(),
             qPrintable(QStringLiteral("Needs an unlocked Secret Service session "
                                       "(dbus-run-session + gnome-keyring-daemon --unlock): ") +
                        failureOf(remove)));
}

// Default-constructed handles reach the platform store; the record is the key "master_key"
// there (read back through a plain store), and every handle sees every change.
void TestMasterKeyStore::recordLifecycle()
{
    enum Operation
    {
        Read,
        Write,
        Delete
    };
    struct Step
    {
        Operation operation;
        std::optional<QString> value; // written, or expected back
    };
    const Step steps[] = {
        {Read, std::nullopt},
        {Write, QStringLiteral("first master password")},
        {Read, QStringLiteral("first master password")},
        {Write, QStringLiteral("sëcond master pässword 🔑")},
        {Read, QStringLiteral("sëcond master pässword 🔑")},
        {Delete, std::nullopt},
        {Read, std::nullopt},
        {Delete, std::nullopt}, // deleting an absent key succeeds
        {Read, std::nullopt},
    };

    const MasterKeyStore writer;
    const MasterKeyStore reader;
    KeychainSecureStore plain(TestService);
    for (const Step &step : steps) {
        if (step.operation == Read) {
            auto read = reader.read();
            QVERIFY2(completesHere(read), "read did not complete on this thread");
            QCOMPARE(shown(read.result()), shown(step.value));
            auto direct = plain.read(QStringLiteral("master_key"));
            QVERIFY(completesHere(direct));
            QCOMPARE(shown(direct.result()), shown(step.value));
        } else {
            auto done = step.operation == Write ? writer.write(*step.value) : writer.deleteKey();
            QVERIFY2(completesHere(done), "operation did not complete on this thread");
            QCOMPARE(failureOf(done), QString());
        }
    }
}

QTEST_GUILESS_MAIN(TestMasterKeyStore)
#include "test_master_key_store.moc"
