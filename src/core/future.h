#pragma once

#include "core/error.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <exception>
#include <memory>
#include <optional>

// Small helpers for the QFuture-based asynchronous operations.
namespace Async {

// Settles `promise` with the failure `text`.
template <typename T> void fail(QPromise<T> &promise, const QString &text)
{
    promise.setException(std::make_exception_ptr(Error(text)));
    promise.finish();
}

template <typename T> QFuture<T> failed(const QString &message)
{
    QPromise<T> promise;
    promise.start();
    fail(promise, message);
    return promise.future();
}

template <typename T> QFuture<std::decay_t<T>> ready(T &&value)
{
    return QtFuture::makeReadyFuture(std::forward<T>(value));
}

inline QFuture<void> ready()
{
    return QtFuture::makeReadyFuture();
}

// A promise already started, shared by the continuations that will settle it.
template <typename T> std::shared_ptr<QPromise<T>> startedPromise()
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

// The failure message of a finished future, or none when it succeeded.
template <typename T> std::optional<QString> failureOf(QFuture<T> future)
{
    try {
        future.waitForFinished(); // rethrows a stored failure
    } catch (const Error &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure.");
    }
    if (future.isCanceled())
        return QStringLiteral("The operation was cancelled.");
    return std::nullopt;
}

// The one way to continue after a future: calls `done` with the finished future, whatever its
// outcome, on `context`'s thread and always from the event loop, never synchronously. Nothing
// is called once `context` is gone: that is how a screen ignores work that ends after it left.
// Without a context, `done` runs on the calling thread.
template <typename T, typename Done>
void whenFinished(const QFuture<T> &future, QObject *context, Done done)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context ? context : watcher,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         done(watcher->future());
                     });
    watcher->setFuture(future);
}

// Settles `promise` as `source` settles.
template <typename T>
void forward(const QFuture<T> &source, QObject *context, std::shared_ptr<QPromise<T>> promise)
{
    whenFinished(source, context, [promise](const QFuture<T> &done) {
        if (const auto failure = failureOf(done))
            return fail(*promise, *failure);
        if constexpr (!std::is_void_v<T>)
            promise->addResult(done.result());
        promise->finish();
    });
}

// Calls `onValue` (with the result, if any) or `onError` (with the Error) as whenFinished()
// calls its continuation.
template <typename T, typename OnValue, typename OnError>
void observe(const QFuture<T> &future, QObject *context, OnValue onValue, OnError onError)
{
    whenFinished(future, context,
                 [onValue = std::move(onValue), onError = std::move(onError)](QFuture<T> done) {
                     if (const auto failure = failureOf(done))
                         onError(Error(*failure));
                     else if constexpr (std::is_void_v<T>)
                         onValue();
                     else
                         onValue(done.result());
                 });
}

// Completes once each of `futures` has; fails with the first failure among them.
inline QFuture<void> allOf(const QList<QFuture<void>> &futures)
{
    if (futures.size() == 1)
        return futures.first();
    auto promise = startedPromise<void>();
    if (futures.isEmpty()) {
        promise->finish();
        return promise->future();
    }
    auto left = std::make_shared<qsizetype>(futures.size());
    auto failure = std::make_shared<std::optional<QString>>();
    for (const QFuture<void> &future : futures) {
        whenFinished(future, nullptr, [promise, left, failure](const QFuture<void> &done) {
            if (!*failure)
                *failure = failureOf(done);
            if (--*left > 0)
                return;
            if (*failure)
                fail(*promise, **failure);
            else
                promise->finish();
        });
    }
    return promise->future();
}

} // namespace Async
