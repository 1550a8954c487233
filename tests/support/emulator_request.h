#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>

// What a local emulator answered; status 0 when it did not answer in time.
struct EmulatorAnswer
{
    int status = 0;
    QJsonObject body;
};

// Sends `body` (nothing when it is empty) to an emulator endpoint, as its administrator
// ("Bearer owner") when asked, and waits with the event loop running for the JSON answer.
EmulatorAnswer callEmulator(QNetworkAccessManager &network, const QByteArray &verb,
                            const QUrl &url, const QJsonObject &body, bool asOwner);
