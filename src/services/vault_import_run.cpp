/*
 * Sends entries to the writer in batches, one at a time: the outcome of each batch, success or
 * failure, triggers the next until none remain or a cancel is seen.
 */
#include "services/vault_import_run.h"

#include "core/future.h"

VaultImportRun::VaultImportRun(QList<PasswordEntry> entries, QList<QString> codes, Writer writer,
                               QObject *parent)
    : QObject(parent), m_entries(std::move(entries)), m_codes(std::move(codes)),
      m_writer(std::move(writer))
{
    // Pads with empty codes, so every entry index is valid here too.
    m_codes.resize(m_entries.size());
}

void VaultImportRun::start()
{
    if (m_started)
        return;
    m_started = true;
    sendNext();
}

void VaultImportRun::cancel()
{
    m_cancelled = true;
}

void VaultImportRun::sendNext()
{
    // A cancel takes effect only here; a batch already sent still gets counted.
    if (m_cancelled || m_next >= m_entries.size()) {
        emit finished();
        return;
    }
    QList<PasswordEntry> batch;
    // Keyed by entry id: entries sharing an id would keep only the last code.
    QHash<QString, QString> codes;
    for (int writes = 0; m_next < m_entries.size(); ++m_next) {
        const QString &code = m_codes.at(m_next);
        writes += code.isEmpty() ? 1 : 2;
        // Leaves m_next on this entry, which opens the next batch; BatchSize must be at least 2,
        // or an entry with a code would never fit.
        if (writes > BatchSize)
            break;
        batch.append(m_entries.at(m_next));
        if (!code.isEmpty())
            codes.insert(m_entries.at(m_next).id(), code);
    }
    ++m_batchesSent;
    const int size = int(batch.size());
    // Transient failures are retried by the client's write path; what fails here is refused
    // for good.
    Async::observe(
        m_writer(batch, codes), this,
        [this, size] {
            m_written += size;
            emit progressChanged();
            sendNext();
        },
        [this, size](const Error &error) {
            // The whole batch counts as failed; only the first non-empty message is kept.
            m_failed += size;
            if (m_failure.isEmpty())
                m_failure = error.message();
            emit progressChanged();
            sendNext();
        });
}
