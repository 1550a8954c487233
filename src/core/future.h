#pragma once

#include "core/error.h"

#include <QFuture>
#include <QPromise>

#include <exception>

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

// The message of the failure stored in `future`, which must have finished with one.
template <typename T> QString failureMessage(const QFuture<T> &future)
{
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>)
            future.result();
    } catch (const Error &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace Async
