#pragma once

#include "services/database_service.h"
#include "services/vault_import.h"
#include "services/vault_import_run.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

// The import sheet: a file is read and shown as a preview (the format found, what will be
// added, skipped and rejected); nothing is written before the person says so. Then the entries
// go in batches, with progress and a summary. The vault as it is now is read from a live query
// of its own, for the duplicates and the ids. The file is read and planned on a worker thread,
// so that the window (and the lock) keeps answering; Cancel, or the sheet going with a lock,
// stops it and drops what it read.
class ImportSheetState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(Stage stage READ stage NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    // While reading: how far through the file, 0 to 1; negative while that is not known.
    Q_PROPERTY(double readProgress READ readProgress NOTIFY changed)
    // Why the file cannot be imported at all, naming the line.
    Q_PROPERTY(QString refusal READ refusal NOTIFY changed)
    Q_PROPERTY(QString format READ format NOTIFY changed)
    Q_PROPERTY(int addCount READ addCount NOTIFY changed)
    Q_PROPERTY(int duplicateCount READ duplicateCount NOTIFY changed)
    Q_PROPERTY(int rejectedCount READ rejectedCount NOTIFY changed)
    // "Line 4: 3 cells where the header row has 5", a line each.
    Q_PROPERTY(QString rejectedDetails READ rejectedDetails NOTIFY changed)
    Q_PROPERTY(int totpDropped READ totpDropped NOTIFY changed)
    Q_PROPERTY(QString totpNote READ totpNote NOTIFY changed)
    Q_PROPERTY(QString importLabel READ importLabel NOTIFY changed)
    Q_PROPERTY(int written READ written NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)

public:
    enum class Stage
    {
        Choosing, // no file yet
        Reading,  // waiting for the vault's list to compare with, then reading the file
        Preview,
        Refused, // the file cannot be imported; refusal says why
        Writing,
        Done, // summary says what was written
    };
    Q_ENUM(Stage)

    explicit ImportSheetState(QObject *parent = nullptr);
    ~ImportSheetState() override;

    Stage stage() const { return m_stage; }
    QString fileName() const { return m_fileName; }
    double readProgress() const { return m_readProgress; }
    QString refusal() const { return m_refusal; }
    QString format() const;
    int addCount() const;
    int duplicateCount() const;
    int rejectedCount() const;
    QString rejectedDetails() const;
    int totpDropped() const;
    QString totpNote() const;
    QString importLabel() const;
    int written() const;
    double progress() const;
    QString summary() const;

    // Reads the file (a local file URL or a path) and shows its preview.
    Q_INVOKABLE void open(const QUrl &file);
    Q_INVOKABLE void openPath(const QString &path);
    // Reads pasted text as it would a file (an authenticator's export link, say).
    Q_INVOKABLE void openText(const QString &text);
    // Writes the previewed entries.
    Q_INVOKABLE void importEntries();
    // While reading: stops it and drops what was read, back to the choice. While writing: no
    // further batch; the summary says how much was written.
    Q_INVOKABLE void cancel();
    // Batches handed to the write path so far, one commit each.
    int batchesSent() const { return m_run ? m_run->batchesSent() : 0; }
    // For tests and the bench: the clock the new ids start from.
    void setNow(std::function<qint64()> now) { m_now = std::move(now); }

signals:
    void changed();
    // Every entry written, refused or cancelled: the summary is there.
    void finished();

private:
    void listen();
    // Starts reading what was chosen: at once when the vault's list is there, else once it is.
    void read();
    void planNow();
    void planned();
    // Stops the worker's reading, if any: what it read is dropped, what it still sends ignored.
    void stopPlanning();
    void setStage(Stage stage);

    using Planned = std::variant<VaultImport::Plan, QString>;

    DatabaseService m_database;
    std::unique_ptr<PasswordsStream> m_stream;
    std::optional<QList<PasswordEntry>> m_vault; // the newest list, once one came
    QString m_path;
    QString m_text; // pasted instead of a file; null for a file
    QString m_fileName;
    QString m_refusal;
    Stage m_stage = Stage::Choosing;
    double m_readProgress = -1;
    std::unique_ptr<QFutureWatcher<Planned>> m_planning;
    std::optional<VaultImport::Plan> m_plan;
    std::unique_ptr<VaultImportRun> m_run;
    std::function<qint64()> m_now;
};
