/*
 * Reads and changes the emulator's documents over its REST interface, without going through a
 * Firestore client. The public methods build a path and pass it to call(), which blocks until the
 * answer is there. Only status 200 counts as success.
 */
#include "firestore_emulator_admin.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>

FirestoreEmulatorAdmin::Answer
FirestoreEmulatorAdmin::call(const QByteArray &verb, const QString &path, const QJsonObject &body)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_options.emulatorHost);
    url.setPort(m_options.firestoreEmulatorPort);
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The emulator takes this token as the owner's, so security rules do not apply.
    request.setRawHeader("Authorization", "Bearer owner");
    request.setTransferTimeout(10000);
    QBuffer payload;
    if (!body.isEmpty())
        payload.setData(QJsonDocument(body).toJson(QJsonDocument::Compact));
    QNetworkReply *reply = m_network.sendCustomRequest(request, verb, &payload);
    Answer answer;
    // Waiting runs the event loop, which the reply needs to make progress. A silent transfer is
    // aborted after 10 s, so the 15 s are a backstop.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 15000)) {
        delete reply;
        return answer;
    }
    // Without an HTTP answer the attribute is empty and the status becomes 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return answer;
}

static QString documentsPath(const FirebaseOptions &options)
{
    return QStringLiteral("/v1/projects/%1/databases/(default)/documents").arg(options.projectId);
}

bool FirestoreEmulatorAdmin::clearDocuments()
{
    const QString path = QStringLiteral("/emulator/v1/projects/%1/databases/(default)/documents")
                             .arg(m_options.projectId);
    return call("DELETE", path).status == 200;
}

bool FirestoreEmulatorAdmin::writeRaw(const QString &path, const QJsonObject &fields)
{
    const QString url = documentsPath(m_options) + QLatin1Char('/') + path;
    // With no update mask, PATCH creates the document or replaces all its fields.
    return call("PATCH", url, {{"fields", fields}}).status == 200;
}

bool FirestoreEmulatorAdmin::deleteRaw(const QString &path)
{
    return call("DELETE", documentsPath(m_options) + QLatin1Char('/') + path).status == 200;
}

std::optional<QJsonObject> FirestoreEmulatorAdmin::readRaw(const QString &path)
{
    const Answer answer = call("GET", documentsPath(m_options) + QLatin1Char('/') + path);
    // Any failure gives nullopt, not just a missing document; one without fields gives an empty
    // object.
    if (answer.status != 200)
        return std::nullopt;
    return answer.body.value(u"fields").toObject();
}
