#pragma once

#include "services/database_service.h"
#include "services/master_key_store.h"
#include "services/unlock_throttle.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

// The export sheet: the master password typed again, then the vault written to a file of the
// person's choosing, CSV or JSON, not encrypted. Wrong passwords count toward the same wait as
// on the lock screen.
class ExportSheetState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(Stage stage READ stage NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY changed)
    Q_PROPERTY(QString warning READ warning CONSTANT)

public:
    enum class Stage
    {
        Locked,   // the master password is asked for
        Checking, // it is being compared
        Unlocked, // a file may be chosen
        Written,  // message says where
    };
    Q_ENUM(Stage)
    enum class Format
    {
        Csv,
        Json,
    };
    Q_ENUM(Format)

    static inline const QString Warning =
        QStringLiteral("The exported file is not encrypted: anyone who can read it can read "
                       "every password in it. Keep it somewhere safe and delete it when done.");

    explicit ExportSheetState(QObject *parent = nullptr);
    ExportSheetState(MasterKeyStore storage, UnlockThrottle &throttle, QObject *parent = nullptr);
    ~ExportSheetState() override;

    Stage stage() const { return m_stage; }
    QString message() const { return m_message; }
    int entryCount() const { return m_vault ? int(m_vault->size()) : 0; }
    QString warning() const { return Warning; }

    // Compares the typed master password (trimmed) with the stored one.
    Q_INVOKABLE void unlock(const QString &masterPassword);
    // Writes the vault to the file (a local file URL or a path); only once unlocked.
    Q_INVOKABLE void exportTo(const QUrl &file, Format format);
    Q_INVOKABLE void exportToPath(const QString &path, Format format);

signals:
    void changed();
    // The file was written (or the write failed: message says why).
    void exported(bool ok);

private:
    void setStage(Stage stage, const QString &message = {});
    void listen();
    void writeNow();

    MasterKeyStore m_storage;
    UnlockThrottle &m_throttle;
    DatabaseService m_database;
    std::unique_ptr<PasswordsStream> m_stream;
    std::unique_ptr<EntryTextsStream> m_codesStream;
    std::optional<QList<PasswordEntry>> m_vault;
    std::optional<QHash<QString, QString>> m_codes; // the entries' secrets, by id
    Stage m_stage = Stage::Locked;
    QString m_message;
    // A file asked for before the vault's list came.
    std::optional<std::pair<QString, Format>> m_waiting;
};
