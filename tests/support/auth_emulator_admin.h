#pragma once

#include "firebase/app_options.h"
#include "support/emulator_request.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>

// The Auth emulator's administrator endpoints ("Bearer owner"), for setting up and changing
// accounts behind a client's back. Calls block (with the event loop running) until answered.
class AuthEmulatorAdmin
{
public:
    explicit AuthEmulatorAdmin(FirebaseOptions options) : m_options(std::move(options)) {}

    // Deletes every account of the project; false when the emulator does not answer.
    bool clearAccounts();
    bool disableAccount(const QString &uid);
    bool enableAccount(const QString &uid);
    bool deleteAccount(const QString &uid);
    // Ends every ID token issued before now, as a password change would.
    bool revokeTokens(const QString &uid);
    // What the service says of `idToken`: empty when it accepts it, else its error message.
    QString refusalOf(const QString &idToken);

private:
    bool setDisabled(const QString &uid, bool disabled);
    EmulatorAnswer call(const QByteArray &verb, const QString &path, const QJsonObject &body,
                        bool asOwner);

    FirebaseOptions m_options;
    QNetworkAccessManager m_network;
};
