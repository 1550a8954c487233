#pragma once

#include "core/future.h"
#include "platform/secure_store.h"

#include <QList>
#include <QPromise>

#include <exception>
#include <memory>

// A SecureStore whose reads stay pending until the test completes them, in any order: for the
// ordering of overlapping reads, which a real keyring cannot be made to show on demand.
class ScriptedSecureStore final : public SecureStore
{
public:
    QFuture<std::optional<QString>> read(const QString &key) override
    {
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        m_reads.append({key, promise});
        return promise->future();
    }
    QFuture<void> write(const QString &, const QString &) override
    {
        return Async::failed<void>(QStringLiteral("not scripted"));
    }
    QFuture<void> remove(const QString &) override
    {
        return Async::failed<void>(QStringLiteral("not scripted"));
    }

    qsizetype pendingReads() const { return m_reads.size(); }
    QString keyOfRead(qsizetype index) const { return m_reads.at(index).key; }

    void completeRead(qsizetype index, const std::optional<QString> &value)
    {
        auto promise = m_reads.takeAt(index).promise;
        promise->addResult(value);
        promise->finish();
    }
    void failRead(qsizetype index)
    {
        auto promise = m_reads.takeAt(index).promise;
        promise->setException(std::make_exception_ptr(Error(QStringLiteral("store unreachable"))));
        promise->finish();
    }

private:
    struct Read
    {
        QString key;
        std::shared_ptr<QPromise<std::optional<QString>>> promise;
    };
    QList<Read> m_reads;
};
