/*
 * Turns the asynchronous operations of Windows Hello into QFuture<bool>. The availability queries
 * and the prompt all go through run(), which starts an operation, converts its result on the
 * thread where it completes and posts the answer to the calling thread. That thread therefore
 * needs a running event loop, or the future never finishes. A yes or no arrives as the future's
 * value; what Windows reports as an error arrives as a PlatformError stored in the future.
 */
#include "platform/windows_hello_verifier.h"

#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <exception>
#include <functional>

// The order matters: unknwn.h before C++/WinRT lets it speak classic COM interfaces such as
// the interop one.
// clang-format off
#include <windows.h>
#include <unknwn.h>
#include <UserConsentVerifierInterop.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.Security.Credentials.UI.h>
// clang-format on

namespace {

using winrt::Windows::Foundation::IAsyncOperation;
using winrt::Windows::Security::Credentials::UI::UserConsentVerificationResult;
using winrt::Windows::Security::Credentials::UI::UserConsentVerifier;
using winrt::Windows::Security::Credentials::UI::UserConsentVerifierAvailability;

PlatformError platformError(const winrt::hresult_error &error)
{
    // The cast to unsigned gives eight hex digits instead of a negative number: access denied
    // reads 0x80070005.
    return PlatformError(QStringLiteral("0x%1").arg(static_cast<quint32>(error.code().value), 8, 16,
                                                    QLatin1Char('0')),
                         QString::fromWCharArray(error.message().c_str()));
}

// Starts the operation `start` makes and completes with what `convert` makes of its result.
// Windows completes it on a pool thread; the answer is handed back to the calling thread.
template <typename Result>
QFuture<bool> run(const std::function<IAsyncOperation<Result>()> &start,
                  std::function<bool(Result)> convert)
{
    // QPromise can only be moved, while the callbacks below are copied; sharing it lets every copy
    // settle the same promise.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto *context = new QObject; // lives on the calling thread
    // Meant to run once per operation, since it finishes the promise and gives up the context.
    // Because the call is queued, even an operation that completes at once is answered only after
    // run() has returned its future.
    const auto settle = [promise, context](bool value, std::exception_ptr failure) {
        QMetaObject::invokeMethod(
            context,
            [promise, context, value, failure] {
                if (failure)
                    promise->setException(failure);
                else
                    promise->addResult(value);
                promise->finish();
                context->deleteLater();
            },
            Qt::QueuedConnection);
    };
    try {
        start().Completed([settle, convert](const IAsyncOperation<Result> &done,
                                            winrt::Windows::Foundation::AsyncStatus) {
            // The status argument can be ignored: for a failed or canceled operation GetResults()
            // throws the error, which is caught here like any other.
            try {
                settle(convert(done.GetResults()), nullptr);
            } catch (const winrt::hresult_error &e) {
                settle(false, std::make_exception_ptr(platformError(e)));
            } catch (...) {
                // Exceptions thrown by `convert` pass through unchanged, such as the
                // PlatformErrors of authenticate().
                settle(false, std::current_exception());
            }
        });
    } catch (const winrt::hresult_error &e) {
        // A Windows error while starting takes the same way, so the caller meets it in the future
        // and not as an exception from the call.
        settle(false, std::make_exception_ptr(platformError(e)));
    }
    return promise->future();
}

QFuture<bool> availability(std::function<bool(UserConsentVerifierAvailability)> accepted)
{
    return run<UserConsentVerifierAvailability>(
        [] { return UserConsentVerifier::CheckAvailabilityAsync(); }, std::move(accepted));
}

} // namespace

QFuture<bool> WindowsHelloVerifier::canCheckBiometrics()
{
    // Every other state, a busy device included, is a plain false and not an error.
    return availability([](UserConsentVerifierAvailability state) {
        return state == UserConsentVerifierAvailability::Available;
    });
}

QFuture<bool> WindowsHelloVerifier::isDeviceSupported()
{
    // Busy is still a device that can verify, once it is free again.
    return availability([](UserConsentVerifierAvailability state) {
        return state == UserConsentVerifierAvailability::Available ||
               state == UserConsentVerifierAvailability::DeviceBusy;
    });
}

QFuture<bool> WindowsHelloVerifier::authenticate(const QString &reason,
                                                 const VerificationOptions &options)
{
    // Refused before any prompt appears, with a future that is already finished.
    if (options.biometricOnly) {
        QPromise<bool> refused;
        refused.start();
        refused.setException(std::make_exception_ptr(PlatformError(
            QStringLiteral("BiometricOnlyNotSupported"),
            QStringLiteral("Windows Hello cannot restrict the verification to biometrics"))));
        refused.finish();
        return refused.future();
    }
    // A desktop program must name the window the prompt belongs to.
    HWND window = ::GetActiveWindow();
    // GetActiveWindow() sees only windows of the calling thread and gives null when none of them
    // is active. The foreground window that then stands in may belong to another program.
    if (!window)
        window = ::GetForegroundWindow();
    // wchar_t has 16 bits on Windows, so the UTF-16 text needs no conversion. The hstring keeps
    // its own copy, which the lambda below holds.
    const winrt::hstring message(reinterpret_cast<const wchar_t *>(reason.utf16()),
                                 static_cast<uint32_t>(reason.size()));
    return run<UserConsentVerificationResult>(
        [window, message] {
            // The interop interface is the one that accepts an HWND. It reports failure by
            // HRESULT, which check_hresult() turns into the exception that run() catches.
            const auto factory =
                winrt::get_activation_factory<UserConsentVerifier, IUserConsentVerifierInterop>();
            IAsyncOperation<UserConsentVerificationResult> operation{nullptr};
            winrt::check_hresult(factory->RequestVerificationForWindowAsync(
                window, static_cast<HSTRING>(winrt::get_abi(message)),
                winrt::guid_of<IAsyncOperation<UserConsentVerificationResult>>(),
                winrt::put_abi(operation)));
            return operation;
        },
        [](UserConsentVerificationResult result) {
            // Only the person's own outcomes become a value. States of the device or its setup are
            // thrown, so that the caller can tell "did not pass" from "could not ask".
            switch (result) {
            case UserConsentVerificationResult::Verified:
                return true;
            case UserConsentVerificationResult::Canceled:
            case UserConsentVerificationResult::RetriesExhausted:
                return false; // the person did not pass: a plain no
            case UserConsentVerificationResult::DeviceNotPresent:
                throw PlatformError(QStringLiteral("DeviceNotPresent"),
                                    QStringLiteral("No Windows Hello device is present"));
            case UserConsentVerificationResult::NotConfiguredForUser:
                throw PlatformError(QStringLiteral("NotConfiguredForUser"),
                                    QStringLiteral("Windows Hello is not set up for this user"));
            case UserConsentVerificationResult::DisabledByPolicy:
                throw PlatformError(QStringLiteral("DisabledByPolicy"),
                                    QStringLiteral("Windows Hello is disabled by policy"));
            case UserConsentVerificationResult::DeviceBusy:
                throw PlatformError(QStringLiteral("DeviceBusy"),
                                    QStringLiteral("The Windows Hello device is busy"));
            }
            // Reached only by a value that the switch does not list, such as one added by a later
            // Windows; it must not count as a pass.
            throw PlatformError(QStringLiteral("Unknown"),
                                QStringLiteral("Windows Hello gave an unknown result"));
        });
}
