/*
 * Keeps a generation number in memory and lets its stored copy trail behind. The object starts
 * from the number found in the store, with m_known and m_kept equal. A higher generation raises
 * m_known at once and starts a write unless one is running; when a write succeeds, m_kept catches
 * up and another starts if m_known has moved on.
 */
#include "firebase/firestore/secure_store_generation.h"

#include "core/future.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcGeneration, "ostrel.firestore.generation")

SecureStoreGeneration::SecureStoreGeneration(std::shared_ptr<SecureStore> store, QString name,
                                             qint64 kept)
    : m_store(std::move(store)), m_name(std::move(name)), m_known(kept), m_kept(kept)
{
}

QFuture<std::shared_ptr<SecureStoreGeneration>>
SecureStoreGeneration::read(std::shared_ptr<SecureStore> store, const QString &name)
{
    auto promise = Async::startedPromise<std::shared_ptr<SecureStoreGeneration>>();
    Async::observe(
        store->read(name), nullptr,
        [store, name, promise](const std::optional<QString> &text) {
            // Stays false when there is no text or the text is not a number that fits, so each of
            // these gives 0 below; "-5" parses but gives 0 too.
            bool number = false;
            const qint64 kept = text ? text->toLongLong(&number) : 0;
            // Not a generation of ours: as good as none (whoever can write there can replace
            // the key as well).
            if (text && (!number || kept < 0))
                qCWarning(lcGeneration, "%ls holds no generation; taken as none",
                          qUtf16Printable(name));
            promise->addResult(std::make_shared<SecureStoreGeneration>(
                store, name, number && kept > 0 ? kept : 0));
            promise->finish();
        },
        [promise](const Error &error) { Async::fail(*promise, error.message()); });
    return promise->future();
}

void SecureStoreGeneration::reached(qint64 generation)
{
    if (generation <= m_known)
        return;
    m_known = generation;
    if (!m_writing)
        writeNewest();
}

void SecureStoreGeneration::writeNewest()
{
    m_writing = true;
    // Fixed for this write, since m_known may rise meanwhile: if 6 and 7 arrive while 5 is being
    // written, 7 goes next and 6 is skipped.
    const qint64 writing = m_known;
    Async::whenFinished(m_store->write(m_name, QString::number(writing)), nullptr,
                        [self = shared_from_this(), writing](const QFuture<void> &written) {
                            // Cleared before the failure check, or one failed write would block
                            // all later ones.
                            self->m_writing = false;
                            if (const auto failure = Async::failureOf(written)) {
                                qCWarning(lcGeneration, "the generation could not be kept: %ls",
                                          qUtf16Printable(*failure));
                                return; // tried again with the next one
                            }
                            self->m_kept = std::max(self->m_kept, writing);
                            if (self->m_known > self->m_kept)
                                self->writeNewest();
                        });
}
