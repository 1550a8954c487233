/*
 * Turns the browser connection on and off for the interface and keeps that choice in the settings.
 * Turning it on goes through apply(): host manifests first, then the bridge's socket, then the
 * list of connected browsers; turning it off closes the socket and removes the manifests. The
 * pairing question, the association store and the bridge live here, and the bridge works on the
 * other two. Failures from these steps end in setProblem(), as one text to show.
 */
#include "browser_bridge/browser_integration.h"

#include "browser_bridge/host_manifests.h"
#include "core/future.h"
#include "platform/secure_store.h"
#include "session/vault_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace {

const QString EnabledKey = QStringLiteral("browser/integration");

QString &hostProgramOverride()
{
    // Made on first use and returned by reference, so setHostProgram() can write through it.
    static QString path;
    return path;
}

} // namespace

// The bridge is declared after the pairing and the store, so it is destroyed before them, while
// its clients can still use both.
BrowserIntegration::BrowserIntegration(QObject *parent)
    : QObject(parent), m_associations(platformSecureStore()), m_bridge(&m_associations, &m_pairing)
{
    connect(&m_associations, &AssociationStore::changed, this,
            &BrowserIntegration::connectedBrowsersChanged);
    connect(&m_bridge, &BrowserBridge::filled, this,
            [this](const QString &siteName, const QString &host) {
                emit filled(QStringLiteral("Filled \"%1\" on %2").arg(siteName, host));
            });
    // The program may have moved since the manifests were written.
    if (enabled())
        apply(true);
}

BrowserIntegration::~BrowserIntegration() = default;

bool BrowserIntegration::enabled() const
{
    return QSettings().value(EnabledKey, false).toBool();
}

void BrowserIntegration::setEnabled(bool on)
{
    if (on == enabled())
        return;
    // Stored before it is applied: if applying fails, the setting stays on and the problem says
    // why.
    QSettings().setValue(EnabledKey, on);
    apply(on);
    emit enabledChanged();
}

void BrowserIntegration::apply(bool on)
{
    if (!on) {
        // Open connections end at once, without waiting for the browsers to notice the missing
        // manifests.
        m_bridge.close();
        setProblem(HostManifests::remove(QDir::homePath()));
        return;
    }
    QString problem = HostManifests::install(hostProgram(), QDir::homePath());
    // Listening is tried only when the manifests were written, so the first failure is the one
    // shown. A socket already listening counts as success.
    if (problem.isEmpty() && !m_bridge.listen())
        problem = QStringLiteral("Another copy of the program is connected to the browsers.");
    setProblem(problem);
    // Comes after setProblem(), which would otherwise clear a read failure reported by it.
    loadConnectedBrowsers();
}

void BrowserIntegration::setSession(VaultSession *session)
{
    if (session == m_bridge.session())
        return;
    m_bridge.setSession(session);
    emit sessionChanged();
}

QVariantList BrowserIntegration::connectedBrowsers() const
{
    QVariantList list;
    for (const BrowserAssociation &association : m_associations.all()) {
        list.append(QVariantMap{{QStringLiteral("id"), association.id},
                                {QStringLiteral("name"), association.name},
                                {QStringLiteral("pairedAt"), association.pairedAt}});
    }
    return list;
}

void BrowserIntegration::loadConnectedBrowsers()
{
    Async::observe(
        m_associations.load(), this, [] {},
        [this](const Error &error) {
            setProblem(QStringLiteral("The connected browsers could not be read: ") +
                       error.message());
        });
}

// Open connections are not closed: the bridge looks the association up at each request and refuses
// once it is gone.
void BrowserIntegration::revoke(const QString &id)
{
    Async::observe(
        m_associations.remove(id), this, [] {},
        [this](const Error &error) {
            setProblem(QStringLiteral("The browser could not be removed from the secure store: ") +
                       error.message());
        });
}

QString BrowserIntegration::hostProgram()
{
    if (!hostProgramOverride().isEmpty())
        return hostProgramOverride();
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("ostrel-browser-host.exe");
#else
    const QString name = QStringLiteral("ostrel-browser-host");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

void BrowserIntegration::setHostProgram(const QString &path)
{
    hostProgramOverride() = path;
}

void BrowserIntegration::setProblem(const QString &problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    emit problemChanged();
}
