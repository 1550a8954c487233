/*
 * Performs one blocking JSON exchange with an emulator and reduces it to a status and an object.
 */
#include "support/emulator_request.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

EmulatorAnswer callEmulator(QNetworkAccessManager &network, const QByteArray &verb,
                            const QUrl &url, const QJsonObject &body, bool asOwner)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Shorter than the 15 s wait below, so a stalled transfer normally ends as a finished reply.
    request.setTransferTimeout(10000);
    if (asOwner)
        request.setRawHeader("Authorization", "Bearer owner");
    // Must outlive the reply, which reads from it; both exits delete the reply first.
    QBuffer payload;
    if (!body.isEmpty())
        payload.setData(QJsonDocument(body).toJson(QJsonDocument::Compact));
    QNetworkReply *reply = network.sendCustomRequest(request, verb, &payload);
    EmulatorAnswer answer;
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 15000)) {
        delete reply;
        return answer;
    }
    // Without an HTTP response the attribute is invalid and toInt() gives 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return answer;
}
