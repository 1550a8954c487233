/*
 * Tells each supported browser where the host program is and which extension may start it, by
 * writing native messaging manifests. On Linux each browser gets its own file under the home
 * folder; on Windows two shared files, one per family, are pointed to by a registry key per
 * browser. install() and remove() walk the same list from browsers(), and both return an empty
 * text on success or a message on failure.
 */
#include "browser_bridge/host_manifests.h"

#include "browser_protocol/browser_identity.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Named after the host, because browsers on Linux look a manifest up by that name.
QString fileName()
{
    return BrowserIdentity::hostName() + QStringLiteral(".json");
}

QString writeFile(const QString &path, const QByteArray &content)
{
    // Makes missing parent folders too, so on Linux a browser that is not installed still gets its
    // folder.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Could not make the folder of %1").arg(path);
    // Written to a temporary file that replaces the old one on commit, so a browser never reads
    // half a manifest.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    return {};
}

QString removeFile(const QString &path)
{
    QFile file(path);
    // A file that is not there counts as removed, so removing twice is no failure.
    if (file.exists() && !file.remove())
        return QStringLiteral("Could not remove %1: %2").arg(path, file.errorString());
    return {};
}

#ifdef Q_OS_WIN
// One file per family in the program's own folder; the keys point at them.
QString windowsManifestPath(bool firefox)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(folder).filePath(firefox ? QStringLiteral("native-messaging-firefox.json")
                                         : QStringLiteral("native-messaging-chromium.json"));
}

// Under the current user's keys, which need no administrator rights.
QString registryKey(const HostManifests::Browser &browser)
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\") + browser.windowsKey;
}
#endif

} // namespace

const QList<HostManifests::Browser> &HostManifests::browsers()
{
    // Firefox alone sets the last value, which picks its kind of manifest and, on Windows, its
    // file.
    static const QList<Browser> all{
        {QStringLiteral("Chromium"), QStringLiteral(".config/chromium/NativeMessagingHosts"),
         QStringLiteral("Chromium\\NativeMessagingHosts")},
        {QStringLiteral("Google Chrome"),
         QStringLiteral(".config/google-chrome/NativeMessagingHosts"),
         QStringLiteral("Google\\Chrome\\NativeMessagingHosts")},
        {QStringLiteral("Microsoft Edge"),
         QStringLiteral(".config/microsoft-edge/NativeMessagingHosts"),
         QStringLiteral("Microsoft\\Edge\\NativeMessagingHosts")},
        {QStringLiteral("Brave"),
         QStringLiteral(".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"),
         QStringLiteral("BraveSoftware\\Brave-Browser\\NativeMessagingHosts")},
        {QStringLiteral("Firefox"), QStringLiteral(".mozilla/native-messaging-hosts"),
         QStringLiteral("Mozilla\\NativeMessagingHosts"), true},
    };
    return all;
}

QByteArray HostManifests::manifest(const QString &hostProgram, bool firefox)
{
    QJsonObject object{
        {QStringLiteral("name"), BrowserIdentity::hostName()},
        {QStringLiteral("description"), QStringLiteral("Ostrel Password Manager Cloud")},
        {QStringLiteral("path"), QDir::toNativeSeparators(hostProgram)},
        {QStringLiteral("type"), QStringLiteral("stdio")},
    };
    // The families name the permitted extension differently: Firefox by its id, Chromium browsers
    // by an origin.
    if (firefox)
        object.insert(QStringLiteral("allowed_extensions"), QJsonArray{BrowserIdentity::geckoId()});
    else
        object.insert(QStringLiteral("allowed_origins"),
                      QJsonArray{BrowserIdentity::chromiumOrigin()});
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString HostManifests::linuxPath(const Browser &browser, const QString &home)
{
    // For Chromium and the home "/home/user" this gives
    // "/home/user/.config/chromium/NativeMessagingHosts/" followed by the file name.
    return QDir(home).filePath(browser.linuxFolder + QLatin1Char('/') + fileName());
}

QString HostManifests::install(const QString &hostProgram, const QString &home)
{
#ifdef Q_OS_WIN
    Q_UNUSED(home);
    // The files come before the keys, so no new key points at a file that could not be written.
    for (const bool firefox : {false, true}) {
        if (QString failed =
                writeFile(windowsManifestPath(firefox), manifest(hostProgram, firefox));
            !failed.isEmpty())
            return failed;
    }
    for (const Browser &browser : browsers()) {
        QSettings key(registryKey(browser) + QLatin1Char('\\') + BrowserIdentity::hostName(),
                      QSettings::NativeFormat);
        // In the native format "Default" stands for the key's unnamed value, where browsers look
        // for the manifest's path.
        key.setValue(QStringLiteral("Default"),
                     QDir::toNativeSeparators(windowsManifestPath(browser.firefox)));
        // Writes the value out now, so the status below reflects the real result.
        key.sync();
        if (key.status() != QSettings::NoError)
            return QStringLiteral("Could not write the registry key of %1").arg(browser.name);
    }
#else
    // Stops at the first failure; manifests already written stay in place.
    for (const Browser &browser : browsers()) {
        if (QString failed =
                writeFile(linuxPath(browser, home), manifest(hostProgram, browser.firefox));
            !failed.isEmpty())
            return failed;
    }
#endif
    return {};
}

QString HostManifests::remove(const QString &home)
{
#ifdef Q_OS_WIN
    Q_UNUSED(home);
    for (const Browser &browser : browsers()) {
        // Opens the parent key and removes only our host's subkey, leaving other programs' hosts
        // alone.
        QSettings key(registryKey(browser), QSettings::NativeFormat);
        key.remove(BrowserIdentity::hostName());
        key.sync();
    }
    for (const bool firefox : {false, true}) {
        if (QString failed = removeFile(windowsManifestPath(firefox)); !failed.isEmpty())
            return failed;
    }
#else
    // Only the files go; the folders stay, as other hosts may use them.
    for (const Browser &browser : browsers()) {
        if (QString failed = removeFile(linuxPath(browser, home)); !failed.isEmpty())
            return failed;
    }
#endif
    return {};
}
