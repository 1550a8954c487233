#include "platform/locked_secret_probe_dbus.h"

#include "core/future.h"
#include "platform/locked_secret_probe.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>

QFuture<bool> lockedSecretExists(const QString &service, const QString &key)
{
    return lockedSecretExists(service, key, QDBusConnection::sessionBus());
}

// The Secret Service's SearchItems answers with the matching items split into unlocked and
// locked ones, without unlocking anything and so without a prompt.
QFuture<bool> lockedSecretExists(const QString &service, const QString &key,
                                 const QDBusConnection &bus)
{
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes QtKeychain gives its records.
    call << QVariant::fromValue(
        Attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}});
    auto promise = Async::startedPromise<bool>();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [promise](QDBusPendingCallWatcher *done) {
            done->deleteLater();
            const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *done;
            if (!reply.isError()) {
                promise->addResult(!reply.argumentAt<1>().isEmpty());
                promise->finish();
                return;
            }
            // No Secret Service at all (another keychain backend): nothing there is locked.
            // Any other failure leaves the question open, and the read fails closed.
            const QDBusError::ErrorType type = reply.error().type();
            if (type == QDBusError::ServiceUnknown) {
                promise->addResult(false);
                promise->finish();
                return;
            }
            Async::fail(*promise, QStringLiteral("could not tell whether it is locked: %1")
                                      .arg(reply.error().message()));
        });
    return promise->future();
}
