#include "services/vault_import_run.h"

#include "core/future.h"

VaultImportRun::VaultImportRun(QList<PasswordEntry> entries, Writer writer, QObject *parent)
    : QObject(parent), m_entries(std::move(entries)), m_writer(std::move(writer))
{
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
    if (m_cancelled || m_next >= m_entries.size()) {
        emit finished();
        return;
    }
    const QList<PasswordEntry> batch = m_entries.mid(m_next, BatchSize);
    m_next += batch.size();
    ++m_batchesSent;
    const int size = int(batch.size());
    // Transient failures are retried by the client's write path; what fails here is refused
    // for good.
    Async::observe(
        m_writer(batch), this,
        [this, size] {
            m_written += size;
            emit progressChanged();
            sendNext();
        },
        [this, size](const Error &error) {
            m_failed += size;
            if (m_failure.isEmpty())
                m_failure = error.message();
            emit progressChanged();
            sendNext();
        });
}
