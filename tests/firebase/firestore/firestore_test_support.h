#pragma once

#include "core/error.h"
#include "firebase/auth_rest_client.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/scheduler.h"
#include "services/vault_repository.h"
#include "support/futures.h"

#include <QJsonDocument>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <functional>

// Everything one snapshot listener received, in order.
class SnapshotLog : public QObject
{
public:
    SnapshotLog(Firestore &firestore, const QString &collectionPath)
    {
        id = firestore.addSnapshotListener(
            collectionPath, this, [this](const QuerySnapshot &s) { snapshots.append(s); },
            [this](const Error &e) { errors.append(e.message()); });
    }

    // Waits until a snapshot arrives (after the `seen` ones) for which `match` holds.
    bool waitFor(const std::function<bool(const QuerySnapshot &)> &match, qsizetype seen = 0)
    {
        return QTest::qWaitFor(
            [&] {
                for (qsizetype i = seen; i < snapshots.size(); ++i) {
                    if (match(snapshots[i]))
                        return true;
                }
                return false;
            },
            OperationTimeoutMs);
    }
    bool waitForError()
    {
        return QTest::qWaitFor([&] { return !errors.isEmpty(); }, OperationTimeoutMs);
    }

    const QuerySnapshot &last() const { return snapshots.last(); }

    quint64 id = 0;
    QList<QuerySnapshot> snapshots;
    QStringList errors;
};

// "a b* c": the ids in order, * marking a pending write.
inline QString idsOf(const QuerySnapshot &snapshot)
{
    QStringList ids;
    for (const DocumentSnapshot &document : snapshot.documents)
        ids << document.id + (document.hasPendingWrites ? QStringLiteral("*") : QString());
    return ids.join(QLatin1Char(' '));
}

// Snapshots as the test messages show them: ids and fields.
inline QString describe(const QList<QuerySnapshot> &snapshots)
{
    QStringList lines;
    for (const QuerySnapshot &snapshot : snapshots) {
        QStringList documents;
        for (const DocumentSnapshot &document : snapshot.documents) {
            documents << document.id +
                             (document.hasPendingWrites ? QStringLiteral("*") : QString()) +
                             QString::fromUtf8(QJsonDocument::fromVariant(document.data)
                                                   .toJson(QJsonDocument::Compact));
        }
        lines << QStringLiteral("[%1]%2").arg(documents.join(QLatin1Char(' ')),
                                              snapshot.fromCache ? QStringLiteral(" cache")
                                                                 : QString());
    }
    return lines.join(QLatin1Char('\n'));
}

// Runs the client's waiting retries now (the Listen stream's reopening and a write's next
// attempt), so that a test does not wait out their delays.
inline void retryNow(Firestore &firestore)
{
    firestore.scheduler()->runNow(TimerId::ListenStreamBackoff);
    firestore.scheduler()->runNow(TimerId::WriteRetry);
}

// Runs the client's retries until the service has answered every write of the signed-in
// account (bounded); false when some still wait.
inline bool sendsAllWrites(Firestore &firestore)
{
    return QTest::qWaitFor(
        [&] {
            retryNow(firestore);
            return firestore.pendingChangeCount() == 0;
        },
        OperationTimeoutMs);
}

// An AuthClient that only tells who is signed in and hands out tokens: the account operations
// are not scripted and fail.
class TokenOnlyAuthClient : public AuthClient
{
public:
    bool isStateKnown() const override { return true; }
    QFuture<void> signInWithEmailAndPassword(const QString &, const QString &) override
    {
        return Async::failed<void>(QStringLiteral("[auth/operation-not-allowed] scripted"));
    }
    QFuture<void> createUserWithEmailAndPassword(const QString &, const QString &) override
    {
        return Async::failed<void>(QStringLiteral("[auth/operation-not-allowed] scripted"));
    }
    QFuture<void> signOut() override { return Async::ready(); }
};

// Lets the client fail `attempts` times in a row while the service cannot be reached: each
// time both the stream and the write pipeline wait to try again, their retries run at once.
inline bool failAttempts(Firestore &firestore, int attempts)
{
    Scheduler *scheduler = firestore.scheduler();
    for (int i = 0; i < attempts; ++i) {
        if (!QTest::qWaitFor(
                [&] {
                    return scheduler->isScheduled(TimerId::ListenStreamBackoff) &&
                           scheduler->isScheduled(TimerId::WriteRetry);
                },
                OperationTimeoutMs))
            return false;
        retryNow(firestore);
    }
    return true;
}

// The collection of the passwords of the account `uid`, as the program names it.
inline QString passwordsOf(const QString &uid)
{
    return VaultCollections::pathOf(uid, VaultCollections::Passwords);
}

// Signs `account` up to a new account `email`; the collection of its passwords, or empty when
// that failed.
inline QString signUpForPasswords(RestAuthClient &account, const QString &email)
{
    if (!QTest::qWaitFor([&] { return account.isStateKnown(); }, OperationTimeoutMs))
        return {};
    QFuture<void> done =
        account.createUserWithEmailAndPassword(email, QStringLiteral("correct-horse-battery-7"));
    if (!completesHere(done) || !failureOf(done).isEmpty())
        return {};
    return passwordsOf(account.currentUser()->uid);
}
