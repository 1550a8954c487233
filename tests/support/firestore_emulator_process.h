#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A Firestore emulator of the test's own (the Cloud SDK jar, as scripts/backend.sh starts it),
// on a port of its choosing, so that the test may stop and start it. Its documents survive a
// restart: stop() exports them and start() seeds from the export.
class FirestoreEmulatorProcess
{
public:
    FirestoreEmulatorProcess(QString host, QString projectId);
    ~FirestoreEmulatorProcess();

    // Where the jar is; empty when it is not installed.
    static QString jarPath();

    quint16 port() const { return m_port; }
    // Starts it and waits until it answers; false (with the reason in error()) if it does not.
    bool start();
    // Exports the documents, then ends the process.
    bool stop();
    QString error() const { return m_error; }

private:
    bool answers() const;
    bool exportDocuments();

    QString m_host;
    QString m_projectId;
    quint16 m_port = 0;
    QProcess m_process;
    QTemporaryDir m_data;
    bool m_exported = false;
    QString m_error;
};
