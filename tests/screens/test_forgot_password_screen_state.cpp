// The vault reset's order: the account is signed out first, and only then is the master password
// removed; a step that fails is told and leaves the lock as it was.

#include "screens/forgot_password_screen_state.h"
#include "support/scripted_auth_client.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Keeps values in memory; notes, at each removal, how many sign-outs had been asked before.
class RecordingStore final : public SecureStore
{
public:
    explicit RecordingStore(const ScriptedAuthClient &auth) : m_auth(auth) {}

    QFuture<std::optional<QString>> read(const QString &key) override
    {
        return Async::ready(m_values.value(key));
    }
    QFuture<void> write(const QString &key, const QString &value) override
    {
        m_values[key] = value;
        return Async::ready();
    }
    QFuture<void> remove(const QString &key) override
    {
        signOutsBeforeRemovals << m_auth.signOuts;
        if (!removeFailure.isEmpty())
            return Async::failed<void>(removeFailure);
        m_values.remove(key);
        return Async::ready();
    }

    QString removeFailure;
    QList<int> signOutsBeforeRemovals;

private:
    const ScriptedAuthClient &m_auth;
    QMap<QString, std::optional<QString>> m_values;
};

const AuthUser Ada{QStringLiteral("uid-ada"), QStringLiteral("ada@example.com")};

} // namespace

class TestForgotPasswordScreenState : public QObject
{
    Q_OBJECT

private slots:
    void resetOrderAndFailures_data()
    {
        QTest::addColumn<QString>("signOutFailure");
        QTest::addColumn<QString>("removeFailure");
        QTest::addColumn<QList<int>>("removals"); // sign-outs asked before each removal
        QTest::addColumn<QString>("failure");     // empty: the reset is done
        QTest::addColumn<bool>("keyKept");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("both succeed") << ""
                                      << "" << QList<int>{1} << "" << false << false;
        // As the real client: the account is gone, its saved session could not be removed.
        QTest::newRow("sign-out fails: nothing removed")
            << "[auth/internal-error] session kept"
            << "" << QList<int>{} << "Could not sign out: [auth/internal-error] session kept"
            << true << false;
        QTest::newRow("removal fails after the sign-out")
            << ""
            << "store locked" << QList<int>{1}
            << "Signed out, but the master password could not be removed: store locked" << true
            << false;
    }
    void resetOrderAndFailures()
    {
        QFETCH(QString, signOutFailure);
        QFETCH(QString, removeFailure);
        QFETCH(QList<int>, removals);
        QFETCH(QString, failure);
        QFETCH(bool, keyKept);
        QFETCH(bool, signedIn);

        ScriptedAuthClient auth;
        auth.becomeKnown(Ada);
        auth.signOutFailure = signOutFailure;
        auto store = std::make_shared<RecordingStore>(auth);
        store->removeFailure = removeFailure;
        const MasterKeyStore keys(store);
        QVERIFY(keys.write(QStringLiteral("secret")).isFinished());

        ForgotPasswordScreenState state(keys, AuthService(&auth));
        QSignalSpy done(&state, &ForgotPasswordScreenState::resetCompleted);
        QSignalSpy failed(&state, &ForgotPasswordScreenState::resetFailed);
        state.resetVault();
        QTRY_COMPARE(done.count() + failed.count(), 1);

        QCOMPARE(auth.signOuts, 1);
        QCOMPARE(store->signOutsBeforeRemovals, removals);
        if (failure.isEmpty())
            QCOMPARE(done.constFirst().constFirst().toString(),
                     QStringLiteral("Local Vault Reset. Please Login again."));
        else
            QCOMPARE(failed.constFirst().constFirst().toString(), failure);
        QCOMPARE(keys.read().result().has_value(), keyKept);
        QCOMPARE(auth.currentUser().has_value(), signedIn);
    }
};

QTEST_GUILESS_MAIN(TestForgotPasswordScreenState)
#include "test_forgot_password_screen_state.moc"
