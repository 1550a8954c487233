#include "services/vault_export.h"

#include "services/csv_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace VaultExport {

QByteArray encode(const QList<PasswordEntry> &entries, Format format)
{
    if (format == Format::Json) {
        QJsonArray array;
        for (const PasswordEntry &entry : entries) {
            // In the record's order, not a map's sorted one.
            QJsonObject object;
            const QVariantMap map = entry.toMap();
            for (const QString &key : PasswordEntry::keys())
                object.insert(key, QJsonValue::fromVariant(map.value(key)));
            array.append(object);
        }
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    }
    QString text = Csv::line(PasswordEntry::keys());
    for (const PasswordEntry &e : entries) {
        text += Csv::line({e.id(), e.siteName(), e.siteAddress(), e.email(), e.number(),
                           e.nickName(), e.password(),
                           e.isOtpEnabled() ? QStringLiteral("true") : QStringLiteral("false"),
                           e.additionalDetails()});
    }
    return text.toUtf8();
}

std::optional<QString> writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Before the first byte: the temporary file is never readable by others.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return file.errorString();
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return file.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace VaultExport
