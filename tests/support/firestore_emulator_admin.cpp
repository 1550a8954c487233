/*
 * Reads and changes Firestore documents through the emulator's REST interface, with owner rights
 * on every request. Document paths are relative to the root that documentsPath() builds, and
 * call() sends them on. Field maps pass through in REST form, which restFieldsOf() produces from a
 * record for comparison or writing.
 */
#include "support/firestore_emulator_admin.h"

#include <QJsonDocument>
#include <QTest>

EmulatorAnswer FirestoreEmulatorAdmin::call(const QByteArray &verb, const QString &path,
                                            const QJsonObject &body)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_options.emulatorHost);
    url.setPort(m_options.firestoreEmulatorPort);
    url.setPath(path);
    return callEmulator(m_network, verb, url, body, true);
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
    // PATCH without an update mask creates the document or replaces it whole, so stored fields
    // missing from `fields` are dropped.
    return call("PATCH", url, {{"fields", fields}}).status == 200;
}

bool FirestoreEmulatorAdmin::deleteRaw(const QString &path)
{
    return call("DELETE", documentsPath(m_options) + QLatin1Char('/') + path).status == 200;
}

std::optional<QJsonObject> FirestoreEmulatorAdmin::readRaw(const QString &path)
{
    const EmulatorAnswer answer = call("GET", documentsPath(m_options) + QLatin1Char('/') + path);
    // Any other status ends here, including 0 for no answer; a document without fields gives an
    // empty object instead.
    if (answer.status != 200)
        return std::nullopt;
    return answer.body.value(u"fields").toObject();
}

QJsonObject FirestoreEmulatorAdmin::restFieldsOf(const PasswordEntry &entry)
{
    QJsonObject fields;
    const QVariantMap map = entry.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Tests the stored type, since a string converts to bool too. Everything else becomes
        // text, so a number 5 would give {"stringValue": "5"}.
        fields.insert(it.key(), it->metaType() == QMetaType::fromType<bool>()
                                    ? QJsonObject{{"booleanValue", it->toBool()}}
                                    : QJsonObject{{"stringValue", it->toString()}});
    }
    return fields;
}
