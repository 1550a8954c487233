#pragma once

#include "core/error.h"
#include "core/future.h"

#include <QFuture>
#include <QTest>
#include <QThread>
#include <memory>
#include <optional>

// Time any single store or network operation may take in a test before it counts as hung.
constexpr int OperationTimeoutMs = 20000;

// Spins the event loop until `future` completes (bounded); true when it completed on this
// thread.
template <typename T> bool completesHere(QFuture<T> future)
{
    auto thread = std::make_shared<QThread *>(nullptr);
    future.then(QtFuture::Launch::Sync,
                [thread](const QFuture<T> &) { *thread = QThread::currentThread(); });
    return QTest::qWaitFor([&] { return *thread != nullptr; }, OperationTimeoutMs) &&
           *thread == QThread::currentThread();
}

// The failure message of the finished `future`; empty when it succeeded.
template <typename T> QString failureOf(QFuture<T> future)
{
    return Async::failureOf(future).value_or(QString());
}

// Waits for `future` with the event loop running; its failure text, empty on success.
inline QString outcomeOf(QFuture<void> future)
{
    return completesHere(future) ? failureOf(future) : QStringLiteral("<still running>");
}

// An optional text as a test message shows it.
inline QString shown(const std::optional<QString> &value)
{
    return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("<none>");
}
