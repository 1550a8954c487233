// The open vault over a scripted repository and account: the list's states, the texts kept
// beside the entries, writes and their failures, the sync status, the ways the session ends,
// and the health of what it lists. No cloud: the repository's streams are fed by the test.

#include "core/clock.h"
#include "services/vault_cache.h"
#include "session/vault_session.h"
#include "support/memory_secure_store.h"
#include "support/scripted_auth_client.h"
#include "support/scripted_repository.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using State = VaultSession::State;

PasswordEntry entry(const QString &id, const QString &siteName, const QString &password = "pw")
{
    return PasswordEntry::fromMap(
        {{"id", id}, {"siteName", siteName}, {"email", "ada@example.com"}, {"password", password}});
}

QString listed(const VaultSession &session)
{
    QStringList ids;
    for (const PasswordEntry &e : session.vault().entries())
        ids << e.id();
    return ids.join(' ');
}

struct Fixture
{
    Fixture()
    {
        Clock::setInstance(clock);
        auth.becomeKnown(AuthUser{QStringLiteral("uid-1"), QStringLiteral("ada@example.com")});
    }
    ~Fixture() { Clock::setInstance(nullptr); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedRepository> repository = std::make_shared<ScriptedRepository>();
    ScriptedAuthClient auth;
    VaultSession session{repository, &auth, nullptr};
};

} // namespace

class TestVaultSession : public QObject
{
    Q_OBJECT

private slots:
    void listFollowsTheNewestQuery();
    void textsBesideTheEntriesFollowTheirStreams();
    void writesGoToTheRepositoryAndFailuresAreTold();
    void trashGivesBackAndForgets();
    void replacedPasswordsGoIntoTheHistory();
    void versionSavedElsewhereWhileEditingIsKept();
    void conflictsSettledByTheRepositoryAreTold();
    void oldTrashIsPurgedWhenTheVaultOpens();
    void syncStatusIsTheRepositorys();
    void sessionEndsOnceWhicheverWayTheAccountGoes_data();
    void sessionEndsOnceWhicheverWayTheAccountGoes();
    void failedLogoutKeepsTheSession();
    void copyThatCannotOpenIsToldOnce();
    void healthOfTheNewestResult();
    void withoutAccountTheListIsEmpty();
};

// Loading until the query answers; a failure ends the query with the service's words and
// empties the list; a redraw starts a new query and follows only that one.
void TestVaultSession::listFollowsTheNewestQuery()
{
    Fixture f;
    f.session.redraw();
    QCOMPARE(f.session.state(), State::Loading);
    QVERIFY(f.repository->passwords);
    emit f.repository->passwords->entries({entry("1", "GitHub"), entry("2", "Bank")}, {});
    QCOMPARE(f.session.state(), State::Ready);
    QCOMPARE(listed(f.session), QStringLiteral("1 2"));

    emit f.repository->passwords->entries({entry("2", "Bank")},
                                          {{QStringLiteral("3"), QStringLiteral("bad")}});
    QCOMPARE(listed(f.session), QStringLiteral("2"));
    QCOMPARE(f.session.unreadable().size(), 1);

    emit f.repository->passwords->error(QStringLiteral("Missing or insufficient permissions."));
    QCOMPARE(f.session.state(), State::Failed);
    QCOMPARE(f.session.failure(), QStringLiteral("Missing or insufficient permissions."));
    QCOMPARE(listed(f.session), QString());
    QVERIFY(!f.repository->passwords); // the ended query's stream is gone

    f.session.redraw();
    QCOMPARE(f.session.state(), State::Loading);
    QCOMPARE(f.session.failure(), QString());
    QPointer<PasswordsStream> first = f.repository->passwords;
    f.session.redraw();
    QVERIFY(!first); // the older query is cancelled and dropped
    emit f.repository->passwords->entries({}, {});
    QCOMPARE(f.session.state(), State::Ready);
    QCOMPARE(f.repository->passwordStreams, 3);
}

void TestVaultSession::textsBesideTheEntriesFollowTheirStreams()
{
    Fixture f;
    f.session.redraw();
    emit f.repository->passwords->entries({entry("1", "GitHub")}, {});
    emit f.repository->codes->texts({{"1", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP"}});
    emit f.repository->sequences->texts({{"1", "{PASSWORD}{ENTER}"}});
    QSignalSpy rowChanged(f.session.entries(), &QAbstractItemModel::dataChanged);
    emit f.repository->plainHttpFills->flagged({"1", "gone"});
    QCOMPARE(f.session.vault().oneTimeCode("1"),
             QStringLiteral("otpauth://totp/x?secret=JBSWY3DPEHPK3PXP"));
    QCOMPARE(f.session.vault().autoTypeSequence("1"), QStringLiteral("{PASSWORD}{ENTER}"));
    QVERIFY(f.session.vault().plainHttpFill("1"));
    QCOMPARE(rowChanged.size(), 1);
    QVERIFY(f.session.entries()
                ->data(f.session.entries()->index(0), PasswordListModel::PlainHttpFillRole)
                .toBool());
    emit f.repository->plainHttpFills->error(QStringLiteral("denied"));
    QVERIFY(!f.session.vault().plainHttpFill("1"));

    // A failure of what is kept beside leaves the entries listed, without those texts.
    emit f.repository->codes->error(QStringLiteral("denied"));
    QVERIFY(!f.session.vault().hasOneTimeCode("1"));
    QVERIFY(f.session.vault().hasAutoTypeSequence("1"));
    QCOMPARE(f.session.state(), State::Ready);
    QCOMPARE(listed(f.session), QStringLiteral("1"));

    // The trash and the histories say so when they cannot be read, rather than look empty.
    QSignalSpy readFailed(&f.session, &VaultSession::readFailed);
    emit f.repository->trash->error(QStringLiteral("denied"));
    emit f.repository->histories->error(QStringLiteral("unavailable"));
    QCOMPARE(readFailed.size(), 2);
    QCOMPARE(readFailed[0].first().toString(), QStringLiteral("Could not read the trash: denied"));
    QCOMPARE(readFailed[1].first().toString(),
             QStringLiteral("Could not read the password histories: unavailable"));
    // Refused because the account went: no news.
    f.auth.setUser(std::nullopt);
    emit f.repository->trash->error(QStringLiteral("denied"));
    QCOMPARE(readFailed.size(), 2);
}

// A removal moves the listed entry to the trash, as it is, at the clock's time; a refused write
// is told with the site's name. What is not listed is not removed.
void TestVaultSession::writesGoToTheRepositoryAndFailuresAreTold()
{
    Fixture f;
    f.session.redraw();
    emit f.repository->passwords->entries({entry("1", "GitHub"), entry("2", "Bank")}, {});
    QSignalSpy failed(&f.session, &VaultSession::changeFailed);
    QSignalSpy removed(&f.session, &VaultSession::removed);

    f.session.save(entry("1", "GitHub", "new"), {.code = TextChange::remove()});
    f.session.deleteEntry("2");
    f.session.deleteEntry("gone");
    QCOMPARE(f.repository->writes.size(), 2);
    QCOMPARE(f.repository->writes[0].entry.password(), QStringLiteral("new"));
    QCOMPARE(f.repository->writes[0].beside.code.action, TextChange::Action::Remove);
    QCOMPARE(f.repository->writes[1].kind, QStringLiteral("trash"));
    QCOMPARE(f.repository->writes[1].entry, entry("2", "Bank"));
    QCOMPARE(f.repository->writes[1].removedAt,
             QDateTime::fromMSecsSinceEpoch(f.clock->wallTime().count(), Qt::UTC));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first(), QVariantList({"2", "Bank"}));
    QTest::qWait(0);
    QCOMPARE(failed.size(), 0);

    f.repository->writeFailure = QStringLiteral("PERMISSION_DENIED");
    f.session.save(entry("3", "Forum"));
    f.session.deleteEntry("1");
    QTRY_COMPARE(failed.size(), 2);
    QCOMPARE(failed[0].first().toString(),
             QStringLiteral("Could not save \"Forum\": PERMISSION_DENIED"));
    QCOMPARE(failed[1].first().toString(),
             QStringLiteral("Could not remove \"GitHub\": PERMISSION_DENIED"));
}

// Undo brings back what this session removed, even before the trash's query has it, and the
// trash's version once it has one; the trash restores and deletes for good by id, and empties
// whole.
void TestVaultSession::trashGivesBackAndForgets()
{
    Fixture f;
    f.session.redraw();
    emit f.repository->passwords->entries({entry("1", "GitHub"), entry("2", "Bank")}, {});
    emit f.repository->trash->trashed({});
    f.session.deleteEntry("1");
    emit f.repository->passwords->entries({entry("2", "Bank")}, {});
    f.session.undoRemove("1");
    QCOMPARE(f.repository->writes.last().kind, QStringLiteral("restore"));
    QCOMPARE(f.repository->writes.last().entry, entry("1", "GitHub"));

    // Changed on another device before the removal reached the service: the trash holds that
    // newer version, and Undo brings it back rather than the one this session removed.
    emit f.repository->passwords->entries({entry("1", "GitHub"), entry("2", "Bank")}, {});
    f.session.deleteEntry("2");
    emit f.repository->trash->trashed(
        {{entry("2", "Bank", "changed-there"), QDateTime::currentDateTimeUtc()}});
    f.session.undoRemove("2");
    QCOMPARE(f.repository->writes.last().kind, QStringLiteral("restore"));
    QCOMPARE(f.repository->writes.last().entry, entry("2", "Bank", "changed-there"));

    const QDateTime removedAt =
        QDateTime::fromMSecsSinceEpoch(f.clock->wallTime().count() - 3600'000, Qt::UTC);
    emit f.repository->trash->trashed(
        {{entry("3", "Forum"), removedAt}, {entry("4", "Shop"), removedAt.addSecs(-60)}});
    QCOMPARE(f.session.trash()->rowCount(), 2);
    QCOMPARE(f.session.trash()->data(f.session.trash()->index(0), TrashListModel::SiteNameRole),
             QVariant("Forum"));
    f.session.restore("3");
    QCOMPARE(f.repository->writes.last().kind, QStringLiteral("restore"));
    QCOMPARE(f.repository->writes.last().entry, entry("3", "Forum"));
    f.session.deleteForever("4");
    QCOMPARE(f.repository->writes.last().kind, QStringLiteral("delete forever"));
    QCOMPARE(f.repository->writes.last().ids, QStringList{"4"});
    f.session.emptyTrash();
    QCOMPARE(f.repository->writes.last().ids, QStringList({"3", "4"}));
    const int writes = f.repository->writes.size();
    f.session.restore("unknown");
    f.session.deleteForever("unknown");
    QCOMPARE(f.repository->writes.size(), writes);
}

// A save that changes the password keeps the one it replaces, with the clock's time, before the
// history the entry had (at most the kept number go to the store); a save that keeps the
// password, or of a new entry, writes no history.
void TestVaultSession::replacedPasswordsGoIntoTheHistory()
{
    Fixture f;
    f.session.redraw();
    emit f.repository->passwords->entries({entry("1", "GitHub", "old"), entry("2", "Bank", "")},
                                          {});
    const QDateTime earlier = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::UTC);
    PasswordHistory long_;
    for (int i = 0; i < PasswordHistoryStream::MaxKept; ++i)
        long_.append({"older-" + QString::number(i), earlier.addDays(-i)});
    emit f.repository->histories->histories({{"1", long_}});
    QCOMPARE(f.session.vault().passwordHistory("1"), long_);

    f.session.save(entry("1", "GitHub", "new"));
    f.session.save(entry("1", "GitHub!", "old")); // the name only
    f.session.save(entry("2", "Bank", "first"));  // had none
    f.session.save(entry("3", "Forum", "pw"));    // new
    QCOMPARE(f.repository->writes.size(), 4);
    const std::optional<PasswordHistory> saved = f.repository->writes[0].history;
    QVERIFY(saved);
    QCOMPARE(saved->size(), PasswordHistoryStream::MaxKept + 1);
    QCOMPARE(saved->first(), (PasswordChange{"old", QDateTime::fromMSecsSinceEpoch(
                                                        f.clock->wallTime().count(), Qt::UTC)}));
    QCOMPARE(saved->mid(1), long_);
    // The store keeps the newest MaxKept: the oldest goes.
    const PasswordHistory kept =
        PasswordHistoryStream::fromDocument(PasswordHistoryStream::toDocument(*saved)).value();
    QCOMPARE(kept.size(), PasswordHistoryStream::MaxKept);
    QCOMPARE(kept.last(), long_.at(PasswordHistoryStream::MaxKept - 2));
    for (int i = 1; i < 4; ++i)
        QVERIFY2(!f.repository->writes[i].history, qPrintable(QString::number(i)));
}

// The entry changed on another device while this one's dialog was open: the edit is saved,
// and the version the vault shows now goes into the history with what it had otherwise; one
// that only caught up with this device's own view says nothing.
void TestVaultSession::versionSavedElsewhereWhileEditingIsKept()
{
    Fixture f;
    QSignalSpy told(&f.session, &VaultSession::keptBoth);
    f.session.redraw();
    const PasswordEntry opened = entry("1", "GitHub", "pw-1");
    const PasswordEntry there("1", "GitHub", opened.siteAddress(), "work@example.com", "", "",
                              "pw-there", false, "");
    emit f.repository->passwords->entries({there}, {});

    f.session.save(entry("1", "GitHub", "pw-here"), {}, opened);
    QCOMPARE(f.repository->writes.size(), 1);
    const std::optional<PasswordHistory> saved = f.repository->writes[0].history;
    QVERIFY(saved && saved->size() == 1);
    QCOMPARE(saved->first().password, QStringLiteral("pw-there"));
    QCOMPARE(saved->first().otherFields, (QVariantMap{{"email", "work@example.com"}}));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().first().toString(),
             QStringLiteral("GitHub was also changed on another device; its version is in the "
                            "history"));

    // Opened from the version shown: an ordinary edit.
    f.session.save(entry("1", "GitHub", "pw-later"), {}, there);
    QCOMPARE(f.repository->writes.size(), 2);
    QCOMPARE(f.repository->writes[1].history->first().otherFields, QVariantMap());
    QCOMPARE(told.size(), 1);
}

// A conflict the repository settled (an edit that reached the service after another device's)
// is told as one made while editing is.
void TestVaultSession::conflictsSettledByTheRepositoryAreTold()
{
    Fixture f;
    QSignalSpy told(&f.session, &VaultSession::keptBoth);
    f.repository->keptBoth("Bank");
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().first().toString(),
             QStringLiteral("Bank was also changed on another device; its version is in the "
                            "history"));
}

// At the trash's first result in a session, what was removed more than 30 days ago goes for
// good; later results (and entries reaching that age while open) wait for the next opening.
void TestVaultSession::oldTrashIsPurgedWhenTheVaultOpens()
{
    Fixture f;
    f.session.redraw();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(f.clock->wallTime().count(), Qt::UTC);
    emit f.repository->trash->trashed({{entry("new", "A"), now.addDays(-29)},
                                       {entry("edge", "B"), now.addDays(-30)},
                                       {entry("old", "C"), now.addDays(-30).addSecs(-1)},
                                       {entry("older", "D"), now.addDays(-400)}});
    QCOMPARE(f.repository->writes.size(), 1);
    QCOMPARE(f.repository->writes.last().kind, QStringLiteral("delete forever"));
    QCOMPARE(f.repository->writes.last().ids, QStringList({"old", "older"}));

    f.clock->advance(std::chrono::days(5));
    emit f.repository->trash->trashed({{entry("new", "A"), now.addDays(-29)}});
    QCOMPARE(f.repository->writes.size(), 1);
}

void TestVaultSession::syncStatusIsTheRepositorys()
{
    Fixture f;
    QSignalSpy sync(&f.session, &VaultSession::syncChanged);
    f.repository->pending = 3;
    f.repository->status.state = Firestore::ConnectionStatus::State::Unreachable;
    f.repository->syncChanged();
    QCOMPARE(sync.size(), 1);
    QCOMPARE(f.session.pendingChangeCount(), 3);
    QVERIFY(f.session.offline());
    f.repository->status.state = Firestore::ConnectionStatus::State::Online;
    QVERIFY(!f.session.offline());
}

void TestVaultSession::sessionEndsOnceWhicheverWayTheAccountGoes_data()
{
    QTest::addColumn<bool>("here");
    QTest::newRow("logout here") << true;
    QTest::newRow("signed out elsewhere") << false;
}

void TestVaultSession::sessionEndsOnceWhicheverWayTheAccountGoes()
{
    QFETCH(bool, here);
    Fixture f;
    f.auth.setUser(f.auth.currentUser()); // the account seen
    QSignalSpy ended(&f.session, &VaultSession::loggedOut);
    if (here)
        f.session.logout();
    else
        f.auth.setUser(std::nullopt);
    QTRY_COMPARE(ended.size(), 1);
    f.auth.setUser(std::nullopt);
    QTest::qWait(0);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(f.auth.signOuts, here ? 1 : 0);
}

void TestVaultSession::failedLogoutKeepsTheSession()
{
    Fixture f;
    f.auth.signOutFailure = QStringLiteral("keyring locked");
    QSignalSpy ended(&f.session, &VaultSession::loggedOut);
    QSignalSpy failed(&f.session, &VaultSession::logoutFailed);
    f.session.logout();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("keyring locked"));
    QCOMPARE(ended.size(), 0);
}

// Health is worked out for each new result, off this thread; only the newest counts.
void TestVaultSession::healthOfTheNewestResult()
{
    Fixture f;
    f.session.redraw();
    QSignalSpy health(&f.session, &VaultSession::healthChanged);
    emit f.repository->passwords->entries(
        {entry("1", "A", "pw"), entry("2", "B", "pw"), entry("3", "C", "v7#Lq!x9@Zr2$Wm4")}, {});
    emit f.repository->passwords->entries(
        {entry("1", "A", "pw"), entry("2", "B", "pw"), entry("3", "C", "pw")}, {});
    QTRY_VERIFY(health.size() >= 1);
    QTRY_COMPARE(f.session.weakCount(), 3);
    QCOMPARE(f.session.reusedCount(), 3);
    QVERIFY(f.session.vault().health(2).value().isWeak());
}

void TestVaultSession::withoutAccountTheListIsEmpty()
{
    Fixture f;
    f.repository->signedIn = false;
    f.session.redraw();
    QCOMPARE(f.session.state(), State::Ready);
    QCOMPARE(listed(f.session), QString());
    QVERIFY(!f.repository->passwords);
}

// A copy on this device that cannot be opened is said once, in words the person can act on,
// and the session knows its waiting changes are in memory only; an opened one says nothing.
void TestVaultSession::copyThatCannotOpenIsToldOnce()
{
    ScriptedAuthClient auth;
    auth.becomeKnown(AuthUser{QStringLiteral("uid-1"), QStringLiteral("ada@example.com")});
    // No client to attach a copy to: the opening fails at once.
    VaultSession session{std::make_shared<ScriptedRepository>(), &auth,
                         std::make_unique<VaultCache>(nullptr,
                                                      std::make_shared<MemorySecureStore>(),
                                                      QStringLiteral("/nonexistent"))};
    QSignalSpy failed(&session, &VaultSession::localCopyFailed);
    QSignalSpy sync(&session, &VaultSession::syncChanged);
    QVERIFY(!session.changesInMemoryOnly());
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("The copy on this device could not be opened (No place for the "
                            "vault's copy on this device): changes wait in memory until the "
                            "cloud has them"));
    QVERIFY(session.changesInMemoryOnly());
    QVERIFY(sync.size() >= 1);
    QTest::qWait(0);
    QCOMPARE(failed.size(), 1);
}

QTEST_GUILESS_MAIN(TestVaultSession)
#include "test_vault_session.moc"
