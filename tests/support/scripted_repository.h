/*
 * Lets a test drive code that uses the vault's repository by hand. Each stream getter gives its
 * caller ownership of a new stream and keeps a guarded pointer to it, through which the test can
 * emit. The write methods append what they were given to one shared list, then answer according to
 * the failure text. Watchers are stored with their context object and run only when the test calls
 * syncChanged() or keptBoth(). The overridden methods are const, so what they record is mutable.
 */
#pragma once

#include "core/future.h"
#include "services/vault_repository.h"

#include <QPointer>
#include <functional>

// A vault repository whose results and answers the test gives: the streams it made (fed by
// emitting their signals), the writes asked of it, and what each write answers (done unless a
// failure is set).
class ScriptedRepository final : public VaultRepository
{
public:
    // The write methods fill this by position, so the order of the fields matters: moveToTrash
    // passes one {} to step over `beside`, and deleteForever two to reach `ids`.
    struct Write
    {
        QString kind; // "save", "trash", "restore" or "delete forever"
        // Gives a write that concerns no single entry, such as deleteForever, something to hold
        // here.
        PasswordEntry entry = PasswordEntry::fromMap({});
        ChangesBeside beside;
        QDateTime removedAt;
        QStringList ids;                        // deleted forever
        std::optional<PasswordHistory> history; // saved with the entry
    };

    std::unique_ptr<PasswordsStream> getPasswordsStream() const override
    {
        // Thrown from the call itself and before a stream is made, so `passwords` and
        // `passwordStreams` keep their values. The other getters do not look at `signedIn`.
        if (!signedIn)
            throw Error(QStringLiteral("Not logged in"));
        auto stream = std::make_unique<PasswordsStream>(nullptr, QStringLiteral("passwords"));
        // Taken before the return moves ownership out. The pointer turns null once the caller
        // destroys the stream.
        passwords = stream.get();
        ++passwordStreams;
        return stream;
    }
    std::unique_ptr<EntryTextsStream> getOneTimeCodesStream() const override
    {
        auto stream = std::make_unique<EntryTextsStream>(nullptr, QStringLiteral("oneTimeCodes"),
                                                         QStringLiteral("uri"));
        codes = stream.get();
        return stream;
    }
    std::unique_ptr<EntryTextsStream> getAutoTypeSequencesStream() const override
    {
        auto stream = std::make_unique<EntryTextsStream>(
            nullptr, QStringLiteral("autoTypeSequences"), QStringLiteral("sequence"));
        sequences = stream.get();
        return stream;
    }
    std::unique_ptr<EntryFlagsStream> getPlainHttpFillsStream() const override
    {
        auto stream = std::make_unique<EntryFlagsStream>(nullptr, QStringLiteral("browserFills"),
                                                         QStringLiteral("plainHttp"));
        plainHttpFills = stream.get();
        return stream;
    }
    std::unique_ptr<TrashStream> getTrashStream() const override
    {
        auto stream = std::make_unique<TrashStream>(nullptr, QStringLiteral("trash"));
        trash = stream.get();
        return stream;
    }
    QFuture<void> saveEntry(const PasswordEntry &entry, const ChangesBeside &beside,
                            const std::optional<PasswordHistory> &history) const override
    {
        Write write{QStringLiteral("save"), entry, beside};
        // Set by name because `removedAt` and `ids` lie between it and `beside`.
        write.history = history;
        // Recorded before the answer, so a write that fails is in the list too.
        writes.append(write);
        return answer();
    }
    std::unique_ptr<PasswordHistoryStream> getPasswordHistoryStream() const override
    {
        auto stream = std::make_unique<PasswordHistoryStream>(nullptr, QStringLiteral("history"));
        histories = stream.get();
        return stream;
    }
    QFuture<void> moveToTrash(const PasswordEntry &entry, const QDateTime &removedAt) const override
    {
        writes.append({QStringLiteral("trash"), entry, {}, removedAt});
        return answer();
    }
    QFuture<void> restoreFromTrash(const PasswordEntry &entry) const override
    {
        writes.append({QStringLiteral("restore"), entry});
        return answer();
    }
    QFuture<void> deleteForever(const QStringList &ids) const override
    {
        writes.append({QStringLiteral("delete forever"), PasswordEntry::fromMap({}), {}, {}, ids});
        return answer();
    }
    Firestore::ConnectionStatus connectionStatus() const override { return status; }
    int pendingChangeCount() const override { return pending; }
    void watchSync(QObject *context, std::function<void()> changed) const override
    {
        // Kept for the repository's lifetime; a watcher whose context is null or destroyed is
        // skipped when called.
        syncWatchers.append({context, std::move(changed)});
    }
    void watchConflicts(QObject *context,
                        std::function<void(const QString &)> keptBoth) const override
    {
        conflictWatchers.append({context, std::move(keptBoth)});
    }

    // The connection status or the pending count changed: every watcher still there hears it.
    void syncChanged() const
    {
        // A callback must not add a watcher here, as that would change the list being walked.
        for (const auto &[context, changed] : syncWatchers) {
            if (context)
                changed();
        }
    }

    // Another device's version of an entry was kept beside this one's edit.
    void keptBoth(const QString &siteName) const
    {
        for (const auto &[context, keptBoth] : conflictWatchers) {
            // Inside the loop `keptBoth` is the stored callback, which hides the method of that
            // name, so this does not recurse.
            if (context)
                keptBoth(siteName);
        }
    }

    bool signedIn = true;
    QString writeFailure; // set: every write fails with it
    // Setting this or `pending` tells nobody; call syncChanged() afterwards.
    Firestore::ConnectionStatus status;
    int pending = 0;
    mutable QList<Write> writes;
    mutable QPointer<PasswordsStream> passwords; // the newest of each
    mutable QPointer<EntryTextsStream> codes;
    mutable QPointer<EntryTextsStream> sequences;
    mutable QPointer<EntryFlagsStream> plainHttpFills;
    mutable QPointer<TrashStream> trash;
    mutable QPointer<PasswordHistoryStream> histories;
    // Counts streams made, not calls: two calls signed in and one signed out leave 2.
    mutable int passwordStreams = 0;

private:
    QFuture<void> answer() const
    {
        // Read at each write, so clearing the text lets the next one succeed.
        return writeFailure.isEmpty() ? Async::ready() : Async::failed<void>(writeFailure);
    }

    mutable QList<std::pair<QPointer<QObject>, std::function<void()>>> syncWatchers;
    mutable QList<std::pair<QPointer<QObject>, std::function<void(const QString &)>>>
        conflictWatchers;
};
