#pragma once

#include "models/password_entry.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// Writes the entries of an import in batches, one batch at a time, each in one commit: the
// next goes once the one before is answered, so progress counts what the service has, and
// Cancel stops before the next batch (what was written stays).
class VaultImportRun : public QObject
{
    Q_OBJECT
public:
    // The service takes at most this many writes in one commit; an entry with a one-time code
    // secret is two.
    static constexpr int BatchSize = 500;
    // Writes one batch with the secrets of its entries (URIs by entry id), all or none
    // (DatabaseService::saveEntries).
    using Writer =
        std::function<QFuture<void>(const QList<PasswordEntry> &, const QHash<QString, QString> &)>;

    // `codes` holds beside each entry its secret, empty for none.
    VaultImportRun(QList<PasswordEntry> entries, QList<QString> codes, Writer writer,
                   QObject *parent = nullptr);

    void start();
    // No batch is started after this one; the one under way still ends.
    void cancel();

    int total() const { return int(m_entries.size()); }
    int written() const { return m_written; }
    int failed() const { return m_failed; }
    int batchesSent() const { return m_batchesSent; }
    bool isCancelled() const { return m_cancelled; }
    // The first refusal's words, if a batch was refused.
    const QString &failure() const { return m_failure; }

signals:
    void progressChanged();
    void finished();

private:
    void sendNext();

    QList<PasswordEntry> m_entries;
    QList<QString> m_codes;
    Writer m_writer;
    qsizetype m_next = 0;
    int m_written = 0;
    int m_failed = 0;
    int m_batchesSent = 0;
    bool m_started = false;
    bool m_cancelled = false;
    QString m_failure;
};
