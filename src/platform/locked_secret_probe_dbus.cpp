#include "core/future.h"
#include "platform/locked_secret_probe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>

// The Secret Service's SearchItems answers with the matching items split into unlocked and
// locked ones, without unlocking anything and so without a prompt.
QFuture<bool> lockedSecretExists(const QString &service, const QString &key)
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
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [promise](QDBusPendingCallWatcher *done) {
                         QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply =
                             *done;
                         promise->addResult(!reply.isError() && !reply.argumentAt<1>().isEmpty());
                         promise->finish();
                         done->deleteLater();
                     });
    return promise->future();
}
