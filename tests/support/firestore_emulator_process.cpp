/*
 * Runs a Firestore emulator as a child Java process and carries its documents over a restart. The
 * constructor picks the port, start() launches the jar and polls until the port accepts
 * connections, and stop() exports before ending the process. The log and the export live in one
 * temporary directory, which links the runs: start() seeds from what the last stop() left there.
 */
#include "support/firestore_emulator_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr int StartTimeoutMs = 90000;

quint16 freePort(const QString &host)
{
    QTcpServer server;
    // With no port given, the system assigns an unused one. QHostAddress does not resolve names,
    // so `host` must be a numeric address.
    server.listen(QHostAddress(host));
    return server.serverPort(); // free again once `server` goes
}

} // namespace

// freePort() reads m_host, so m_host must stay declared before m_port. The port is chosen once, so
// clients keep the same address across restarts.
FirestoreEmulatorProcess::FirestoreEmulatorProcess(QString host, QString projectId)
    : m_host(std::move(host)), m_projectId(std::move(projectId)), m_port(freePort(m_host))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the output of earlier runs when start() is called again.
    m_process.setStandardOutputFile(m_data.filePath(QStringLiteral("emulator.log")),
                                    QIODevice::Append);
}

FirestoreEmulatorProcess::~FirestoreEmulatorProcess()
{
    // Ends the process without an export. It must be gone before the members are destroyed,
    // because m_data removes the directory it writes to.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString FirestoreEmulatorProcess::jarPath()
{
    const QString configured = qEnvironmentVariable("OSTREL_FIRESTORE_EMULATOR_JAR");
    // A configured path is final: if that file is missing the result is empty, with no search
    // elsewhere.
    if (!configured.isEmpty())
        return QFile::exists(configured) ? configured : QString();
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), {"-L", "google-cloud-cli-firestore-emulator"});
    dpkg.waitForFinished(10000);
    // If dpkg is absent or the package is not installed, no line matches and the fixed path below
    // is tried.
    for (const QString &line : QString::fromUtf8(dpkg.readAllStandardOutput()).split('\n')) {
        if (line.endsWith(QLatin1String("/cloud-firestore-emulator.jar")))
            return line;
    }
    const QString fallback =
        QStringLiteral("/usr/lib/google-cloud-sdk/platform/"
                       "cloud-firestore-emulator/cloud-firestore-emulator.jar");
    return QFile::exists(fallback) ? fallback : QString();
}

bool FirestoreEmulatorProcess::start()
{
    QStringList arguments{"-Duser.language=en",
                          "-cp",
                          jarPath(),
                          "com.google.cloud.datastore.emulator.firestore.CloudFirestore",
                          "--host",
                          m_host,
                          "--port",
                          QString::number(m_port),
                          "--project_id",
                          m_projectId,
                          "--single_project_mode",
                          "--rules",
                          QStringLiteral(OSTREL_RULES_FILE)};
    // Set by stop() only, so a first start, or one after a failed export, begins without
    // documents.
    if (m_exported) {
        arguments << "--seed_from_export"
                  << m_data.filePath("export/firestore_export/"
                                     "firestore_export.overall_export_metadata");
    }
    m_process.start(QStringLiteral("java"), arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("java did not start: ") + m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!answers()) {
        // An early exit of Java ends the wait at once instead of using up the 90 s. On a timeout
        // the process is left running for stop() or the destructor.
        if (m_process.state() == QProcess::NotRunning || timer.elapsed() > StartTimeoutMs) {
            QFile log(m_data.filePath(QStringLiteral("emulator.log")));
            log.open(QIODevice::ReadOnly);
            m_error = QStringLiteral("the emulator did not come up:\n") +
                      QString::fromUtf8(log.readAll().right(3000));
            return false;
        }
        // Runs the event loop between attempts, which also lets QProcess notice that the child has
        // ended.
        QTest::qWait(200);
    }
    return true;
}

bool FirestoreEmulatorProcess::answers() const
{
    QTcpSocket socket;
    socket.connectToHost(m_host, m_port);
    // Tests only that the port accepts a TCP connection; no request is sent.
    return socket.waitForConnected(500);
}

bool FirestoreEmulatorProcess::exportDocuments()
{
    const QString directory = m_data.filePath(QStringLiteral("export"));
    // Removes the previous export, so the metadata file checked at the end can only come from this
    // one.
    QDir(directory).removeRecursively();
    QDir().mkpath(directory);
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/emulator/v1/projects/%3:export")
                                     .arg(m_host)
                                     .arg(m_port)
                                     .arg(m_projectId)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QJsonObject body{
        {"database", QStringLiteral("projects/%1/databases/(default)").arg(m_projectId)},
        {"export_directory", directory},
        {"export_name", "firestore_export"}};
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
    const bool answered = QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000);
    const bool ok = answered && reply->error() == QNetworkReply::NoError;
    if (!ok)
        m_error = QStringLiteral("the export failed: ") + reply->errorString() + ' ' +
                  QString::fromUtf8(reply->readAll());
    delete reply;
    // A successful reply is not enough: the file that start() seeds from must exist. Its path
    // repeats export_name twice, so a new name must be changed there and in start() too.
    return ok &&
           QFile::exists(directory + "/firestore_export/firestore_export.overall_export_metadata");
}

bool FirestoreEmulatorProcess::stop()
{
    // The export needs the running emulator, so it comes before terminate(). The result tells only
    // whether the export worked, not how the process ended.
    m_exported = exportDocuments();
    m_process.terminate();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    return m_exported;
}
