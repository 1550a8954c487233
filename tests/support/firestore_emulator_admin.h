#pragma once

#include "firebase/app_options.h"
#include "models/password_entry.h"
#include "support/emulator_request.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>
#include <optional>

// The Firestore emulator's REST endpoints as the administrator ("Bearer owner", past the
// rules): for writing and reading documents behind a client's back. Calls block (with the
// event loop running) until answered.
class FirestoreEmulatorAdmin
{
public:
    explicit FirestoreEmulatorAdmin(FirebaseOptions options) : m_options(std::move(options)) {}

    // Deletes every document of the project; false when the emulator does not answer.
    bool clearDocuments();
    // Writes the document with `fields` in the REST form ({"name": {"stringValue": "x"}}).
    bool writeRaw(const QString &path, const QJsonObject &fields);
    bool deleteRaw(const QString &path);
    // The stored fields (REST form); none when the document does not exist.
    std::optional<QJsonObject> readRaw(const QString &path);

    // The REST form of a record's nine fields, as readRaw gives them back.
    static QJsonObject restFieldsOf(const PasswordEntry &entry);

private:
    EmulatorAnswer call(const QByteArray &verb, const QString &path, const QJsonObject &body = {});

    FirebaseOptions m_options;
    QNetworkAccessManager m_network;
};
