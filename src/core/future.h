#pragma once

#include "core/error.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <exception>
#include <optional>

// Small helpers for the QFuture-based asynchronous operations.
namespace Async {

template <typename T> QFuture<T> failed(const QString &message)
{
    QPromise<T> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(Error(message)));
    promise.finish();
    return promise.future();
}

template <typename T> QFuture<std::decay_t<T>> ready(T &&value)
{
    return QtFuture::makeReadyFuture(std::forward<T>(value));
}

inline QFuture<void> ready() { return QtFuture::makeReadyFuture(); }

// Calls `onValue` (with the result, if any) or `onError` (with the Error) on `context`'s thread
// once `future` has finished; always from the event loop, never synchronously. Nothing is
// called once `context` is gone: that is how a screen ignores work that ends after it left.
template <typename T, typename OnValue, typename OnError>
void observe(const QFuture<T> &future, QObject *context, OnValue onValue, OnError onError)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, onValue = std::move(onValue), onError = std::move(onError)] {
                         watcher->deleteLater();
                         QFuture<T> done = watcher->future();
                         std::optional<Error> error;
                         try {
                             done.waitForFinished(); // rethrows a stored failure
                         } catch (const Error &e) {
                             error = e;
                         } catch (const std::exception &e) {
                             error = Error(QString::fromUtf8(e.what()));
                         }
                         if (!error && done.isCanceled())
                             error = Error(QStringLiteral("The operation was cancelled"));
                         if (error)
                             onError(*error);
                         else if constexpr (std::is_void_v<T>)
                             onValue();
                         else
                             onValue(done.result());
                     });
    watcher->setFuture(future);
}

} // namespace Async
