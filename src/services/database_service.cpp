/*
 * Maps vault requests onto documents of the signed-in account: a stream getter joins a collection
 * path with the client, and a write method gathers DocumentWrites and hands them to commit().
 * Paths run through myCollection(), which asks for the account anew and throws Error when there is
 * none; the getters let that pass to their caller, while the methods returning a future turn it
 * into a failed one. Documents of one entry share its id and travel in one commit, so they change
 * together or not at all. The one object kept between calls is the conflict resolver, which
 * firestore() sets on the client each time.
 */
#include "services/database_service.h"

#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/firestore_types.h"
#include "services/entry_conflicts.h"

namespace {
const QString NotLoggedIn = QStringLiteral("Not logged in");
const QString CodeUriField = QStringLiteral("uri");
const QString SequenceField = QStringLiteral("sequence");
const QString PlainHttpField = QStringLiteral("plainHttp");
} // namespace

// No app, no auth client and no signed-in user all give nullopt, so callers meet a single "no
// account" case. The user is read at the moment of the call: a path built before a change of
// account still points to the earlier one.
std::optional<QString> DatabaseService::uid()
{
    FirebaseApp *app = FirebaseApp::instance();
    if (!app || !app->auth())
        return std::nullopt;
    const AuthState user = app->auth()->currentUser();
    if (!user)
        return std::nullopt;
    return user->uid;
}

QString DatabaseService::myCollection(const QString &name)
{
    const std::optional<QString> id = uid();
    if (!id)
        throw Error(NotLoggedIn);
    return VaultCollections::pathOf(*id, name);
}

QString DatabaseService::myRepo()
{
    return myCollection(VaultCollections::Passwords);
}

QString DatabaseService::myCodes()
{
    return myCollection(VaultCollections::OneTimeCodes);
}

QString DatabaseService::mySequences()
{
    return myCollection(VaultCollections::AutoTypeSequences);
}

QString DatabaseService::myBrowserFills()
{
    return myCollection(VaultCollections::BrowserFills);
}

QString DatabaseService::myTrash()
{
    return myCollection(VaultCollections::Trash);
}

QString DatabaseService::myHistories()
{
    return myCollection(VaultCollections::PasswordHistory);
}

// deleteForever() clears these for each id along with the trash document and divides its batch
// size by their number, so a collection added here is both deleted and counted there.
QStringList DatabaseService::myCollectionsBeside()
{
    return {myCodes(), mySequences(), myBrowserFills(), myHistories()};
}

std::unique_ptr<PasswordHistoryStream> DatabaseService::getPasswordHistoryStream() const
{
    return std::make_unique<PasswordHistoryStream>(firestore(), myHistories());
}

// Built on first use and alive until the program ends, one object for all instances. The client is
// given its bare address, and listeners connected through watchConflicts() stay connected when the
// app changes to another client.
EntryConflicts &DatabaseService::conflicts()
{
    static EntryConflicts resolver;
    return resolver;
}

Firestore *DatabaseService::firestore()
{
    Firestore *client = FirebaseApp::instance()->firestore();
    // Whichever client the app has now (tests make new ones) settles the vault's conflicts.
    client->setConflictResolver(&conflicts());
    return client;
}

std::unique_ptr<PasswordsStream> DatabaseService::getPasswordsStream() const
{
    return std::unique_ptr<PasswordsStream>(new PasswordsStream(firestore(), myRepo()));
}

std::unique_ptr<EntryTextsStream> DatabaseService::getOneTimeCodesStream() const
{
    return std::unique_ptr<EntryTextsStream>(
        new EntryTextsStream(firestore(), myCodes(), CodeUriField));
}

std::unique_ptr<EntryTextsStream> DatabaseService::getAutoTypeSequencesStream() const
{
    return std::unique_ptr<EntryTextsStream>(
        new EntryTextsStream(firestore(), mySequences(), SequenceField));
}

std::unique_ptr<EntryFlagsStream> DatabaseService::getPlainHttpFillsStream() const
{
    return std::make_unique<EntryFlagsStream>(firestore(), myBrowserFills(), PlainHttpField);
}

// Keep gives no write, so the stored document stays as it is. Set with the text "abc" and the
// field "uri" gives a document holding just {"uri": "abc"}. Remove gives a write without data,
// which is how a deletion is expressed throughout. The return after the switch serves a value
// outside the enumerators.
std::optional<DocumentWrite> DatabaseService::textWrite(const QString &collection,
                                                        const QString &id, const QString &field,
                                                        const TextChange &change)
{
    switch (change.action) {
    case TextChange::Action::Keep:
        return std::nullopt;
    case TextChange::Action::Set:
        return DocumentWrite{collection, id, QVariantMap{{field, change.text}}};
    case TextChange::Action::Remove:
        return DocumentWrite{collection, id, std::nullopt};
    }
    return std::nullopt;
}

// The entry id goes to the client unchanged: it refuses ids that are no document name
// ("", "a/b", ".", "..", "__x__") before sending anything.
QFuture<void> DatabaseService::saveEntry(const PasswordEntry &entry, const ChangesBeside &beside,
                                         const std::optional<PasswordHistory> &history) const
{
    // Building a path may throw for lack of an account, and that happens before commit() is
    // reached, so such a failure leaves nothing half written.
    try {
        // Held to the version this device shows: a change made elsewhere meanwhile is not
        // overwritten unseen (see EntryConflicts).
        QList<DocumentWrite> writes{
            {myRepo(), entry.id(), entry.toMap(), WritePrecondition::asSeen()}};
        // Each text is decided on its own, so an edit that keeps both and sets nothing else
        // commits a single write. The plain http flag below has the same three cases: unset leaves
        // its document alone, true writes it, false deletes it.
        for (const auto &write :
             {textWrite(myCodes(), entry.id(), CodeUriField, beside.code),
              textWrite(mySequences(), entry.id(), SequenceField, beside.sequence)}) {
            if (write)
                writes.append(*write);
        }
        // Only an allowance is written; without one there is no document.
        if (beside.plainHttpFill)
            writes.append({myBrowserFills(), entry.id(),
                           *beside.plainHttpFill
                               ? std::optional<QVariantMap>(QVariantMap{{PlainHttpField, true}})
                               : std::nullopt});
        // Written whole from the history this device read: held to that, or to none where it
        // has read none yet, so that a history it has not seen is merged, never overwritten.
        if (history)
            writes.append({myHistories(), entry.id(), PasswordHistoryStream::toDocument(*history),
                           WritePrecondition::asSeenOrMissing()});
        return firestore()->commit(writes);
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}

// Codes are looked up by entry id: an entry without one keeps whatever code document it has, and a
// code whose id matches no entry is ignored. Three entries, two of them with codes, give five
// writes.
QFuture<void> DatabaseService::saveEntries(const QList<PasswordEntry> &entries,
                                           const QHash<QString, QString> &codes) const
{
    try {
        // Both paths are taken once, ahead of the loop, so the whole batch goes to one account.
        const QString repo = myRepo();
        const QString codesPath = myCodes();
        QList<DocumentWrite> writes;
        writes.reserve(entries.size() + codes.size());
        for (const PasswordEntry &entry : entries) {
            writes.append({repo, entry.id(), entry.toMap(), WritePrecondition::asSeen()});
            const auto code = codes.constFind(entry.id());
            if (code != codes.cend())
                writes.append({codesPath, entry.id(), QVariantMap{{CodeUriField, *code}}});
        }
        return firestore()->commit(writes);
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}

// Names no precondition, unlike moveToTrash(). Each flag adds a deletion to the same commit, so
// with both set there are three writes.
QFuture<void> DatabaseService::deleteEntry(const QString &id, bool withCode,
                                           bool withSequence) const
{
    try {
        QList<DocumentWrite> writes{{myRepo(), id, std::nullopt}};
        if (withCode)
            writes.append({myCodes(), id, std::nullopt});
        if (withSequence)
            writes.append({mySequences(), id, std::nullopt});
        return firestore()->commit(writes);
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}

// Goes to the app directly instead of through firestore(): it needs no account, and before there
// is an app it answers with a default status.
Firestore::ConnectionStatus DatabaseService::connectionStatus() const
{
    FirebaseApp *app = FirebaseApp::instance();
    return app ? app->firestore()->connectionStatus() : Firestore::ConnectionStatus{};
}

// Zero stands both for nothing waiting and for no client yet.
int DatabaseService::pendingChangeCount() const
{
    FirebaseApp *app = FirebaseApp::instance();
    return app && app->firestore() ? app->firestore()->pendingChangeCount() : 0;
}

// Connects to the client present at the call and does nothing when there is none. `changed` is not
// called at once, so the caller reads the first values itself. The connections end when `context`
// is destroyed.
void DatabaseService::watchSync(QObject *context, std::function<void()> changed) const
{
    FirebaseApp *app = FirebaseApp::instance();
    if (!app || !app->firestore())
        return;
    QObject::connect(app->firestore(), &Firestore::pendingChangeCountChanged, context,
                     [changed] { changed(); });
    QObject::connect(app->firestore(), &Firestore::connectionStatusChanged, context, changed);
}

void DatabaseService::watchConflicts(QObject *context,
                                     std::function<void(const QString &siteName)> keptBoth) const
{
    QObject::connect(&conflicts(), &EntryConflicts::keptBoth, context, std::move(keptBoth));
}

std::unique_ptr<TrashStream> DatabaseService::getTrashStream() const
{
    return std::make_unique<TrashStream>(firestore(), myTrash());
}

// The copy into the trash and the removal form one commit, so neither takes effect without the
// other. They must also stay in one batch for EntryConflicts: if the entry changed elsewhere, it
// looks for the trash write there and puts the newer version's fields into it.
QFuture<void> DatabaseService::moveToTrash(const PasswordEntry &entry,
                                           const QDateTime &removedAt) const
{
    try {
        QVariantMap trashed = entry.toMap();
        trashed.insert(TrashStream::RemovedAtField, QVariant::fromValue(timestampOf(removedAt)));
        return firestore()->commit(
            {{myTrash(), entry.id(), trashed},
             {myRepo(), entry.id(), std::nullopt, WritePrecondition::asSeen()}});
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}

// Undoes moveToTrash() with the two writes reversed. Neither method touches the code, sequence,
// flag or history documents, so a restored entry finds them under its id again.
QFuture<void> DatabaseService::restoreFromTrash(const PasswordEntry &entry) const
{
    try {
        return firestore()->commit(
            {{myRepo(), entry.id(), entry.toMap(), WritePrecondition::asSeen()},
             {myTrash(), entry.id(), std::nullopt}});
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}

// All or none holds per commit, not for the whole list: with several commits, one that fails does
// not take back the others.
QFuture<void> DatabaseService::deleteForever(const QStringList &ids) const
{
    try {
        QStringList collections{myTrash()};
        collections += myCollectionsBeside();
        // Each id takes one deletion per collection, five in all, and those must not be split
        // between commits. If the limit were 500 writes, 500 / 5 gives 100 ids per commit, and 250
        // ids would go out as 100, 100 and 50.
        const qsizetype perCommit = Firestore::MaxBatchWrites / collections.size();
        QList<QFuture<void>> commits;
        for (qsizetype first = 0; first < ids.size(); first += perCommit) {
            QList<DocumentWrite> writes;
            for (const QString &id : ids.mid(first, perCommit)) {
                for (const QString &collection : std::as_const(collections))
                    writes.append({collection, id, std::nullopt});
            }
            commits.append(firestore()->commit(writes));
        }
        return Async::allOf(commits);
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}
