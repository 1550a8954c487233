/*
 * Reads, writes and removes text records in the platform's keychain, handing back a future for
 * each operation. The three operations name the record with recordKey() and pass a QtKeychain job
 * to run(), which starts it and turns its end into a result or an Error. read() adds a second
 * step: when the lookup finds nothing, it asks lockedSecretExists() whether a locked record is the
 * reason before it reports that there is none.
 */
#include "platform/keychain_secure_store.h"

#include "core/error.h"
#include "core/future.h"
#include "platform/locked_secret_probe.h"

#include <QPromise>
#include <exception>
#include <qt6keychain/keychain.h>

namespace {

// Starts `job` for the record named `key`; once it finishes (on the job's thread) `settle` turns
// its outcome into the future's result, or throws the Error that fails it.
template <typename T, typename Settle>
QFuture<T> run(QKeychain::Job *job, const QString &key, Settle settle)
{
    // Shared, because a QPromise cannot be copied and the handler below needs it after this
    // function has returned.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    // The job deletes itself after finishing, so the callers create it without a parent and must
    // not keep the pointer.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise, settle](QKeychain::Job *done) {
        try {
            settle(*promise, done);
        } catch (const Error &e) {
            promise->setException(std::make_exception_ptr(e));
        }
        promise->finish();
    });
    // Started last, once the handler is connected and the key set, so that even a quick finish is
    // seen.
    job->start();
    return promise->future();
}

// `what` names the operation and key; QtKeychain's reason follows. Never a value.
Error failure(const QString &what, const QKeychain::Job *job)
{
    return Error(QStringLiteral("%1: %2").arg(what, job->errorString()));
}

} // namespace

#ifdef Q_OS_WIN
const KeychainSecureStore::Naming KeychainSecureStore::PlatformNaming = Naming::KeyAlone;
#else
const KeychainSecureStore::Naming KeychainSecureStore::PlatformNaming = Naming::ServiceAndKey;
#endif

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QString KeychainSecureStore::recordKey(const QString &service, const QString &key, Naming naming)
{
    return naming == Naming::KeyAlone ? service + QLatin1Char('/') + key : key;
}

QFuture<std::optional<QString>> KeychainSecureStore::read(const QString &key)
{
    using Result = std::optional<QString>;
    const QString name = recordKey(m_service, key);
    const QFuture<Result> lookup = run<Result>(
        new QKeychain::ReadPasswordJob(m_service), name,
        [key](QPromise<Result> &promise, QKeychain::Job *job) {
            switch (job->error()) {
            case QKeychain::NoError:
                promise.addResult(static_cast<QKeychain::ReadPasswordJob *>(job)->textData());
                return;
            // Not a failure at this stage: an empty optional tells the second step below that
            // nothing was found.
            case QKeychain::EntryNotFound:
                promise.addResult(Result());
                return;
            default:
                throw failure(
                    QStringLiteral("Could not read \"%1\" from the secure store").arg(key), job);
            }
        });
    // A keyring whose unlock prompt was dismissed answers as if nothing were stored: that
    // must not read as "no master password here".
    auto promise = Async::startedPromise<Result>();
    // The handler takes copies of the service and the names instead of `this`, so it does not
    // depend on the store still existing.
    Async::whenFinished(
        lookup, nullptr, [promise, service = m_service, name, key](const QFuture<Result> &done) {
            // Checked first, since result() on a failed future would throw the error again.
            if (const auto failed = Async::failureOf(done))
                return Async::fail(*promise, *failed);
            // Tests whether there is a record, not whether it has text: a stored empty string is
            // forwarded as a value.
            if (done.result())
                return Async::forward(done, nullptr, promise);
            Async::whenFinished(
                lockedSecretExists(service, name), nullptr,
                [promise, key](const QFuture<bool> &locked) {
                    const QString unreadable =
                        QStringLiteral("Could not read \"%1\" from the secure store: %2");
                    // When the probe itself fails the read fails too, as nobody can then say
                    // whether a record exists.
                    if (const auto failed = Async::failureOf(locked))
                        return Async::fail(*promise, unreadable.arg(key, *failed));
                    if (locked.result())
                        return Async::fail(
                            *promise,
                            unreadable.arg(key, QStringLiteral("it is locked, and it was not "
                                                               "unlocked")));
                    // The lookup found nothing and no locked record explains it: just here does
                    // read() report that there is none.
                    promise->addResult(Result());
                    promise->finish();
                });
        });
    return promise->future();
}

QFuture<void> KeychainSecureStore::write(const QString &key, const QString &value)
{
    // Kept in a variable of its own type because the value must be set before run(), which sees a
    // plain Job and starts it.
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(value);
    return run<void>(job, recordKey(m_service, key), [key](QPromise<void> &, QKeychain::Job *done) {
        if (done->error() != QKeychain::NoError)
            throw failure(QStringLiteral("Could not write \"%1\" to the secure store").arg(key),
                          done);
    });
}

QFuture<void> KeychainSecureStore::remove(const QString &key)
{
    return run<void>(
        new QKeychain::DeletePasswordJob(m_service), recordKey(m_service, key),
        [key](QPromise<void> &, QKeychain::Job *done) {
            // Nothing to remove is the state the caller asked for.
            const auto error = done->error();
            // Removing the same key twice therefore succeeds both times; other errors, such as
            // denied access, still fail the future.
            if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
                throw failure(
                    QStringLiteral("Could not remove \"%1\" from the secure store").arg(key), done);
        });
}
