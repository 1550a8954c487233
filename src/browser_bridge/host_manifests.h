#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The native messaging host manifests that tell each browser where ostrel-browser-host is and
// which extension may start it, for this user: Chromium, Chrome, Edge, Brave and Firefox.
// On Linux a file in each browser's folder under the home folder; on Windows one file per
// family in the program's data folder, named by a key of each browser under HKEY_CURRENT_USER.
namespace HostManifests {

struct Browser
{
    QString name;
    QString linuxFolder; // under the home folder
    QString windowsKey;  // under HKEY_CURRENT_USER\Software
    bool firefox = false;
};

const QList<Browser> &browsers();

// The manifest's JSON for one family.
QByteArray manifest(const QString &hostProgram, bool firefox);
// Where `browser` reads the manifest on Linux, under `home`.
QString linuxPath(const Browser &browser, const QString &home);

// Writes every browser's manifest naming `hostProgram`, an absolute path; the reason the
// first one failed, or empty.
QString install(const QString &hostProgram, const QString &home);
// Removes them all (what is not there is fine); the first failure, or empty.
QString remove(const QString &home);

} // namespace HostManifests
