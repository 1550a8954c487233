#pragma once

#include <QString>
#include <QStringList>

// Who may talk to the app through the host: the one extension of this program, by the fixed id
// its manifest's key gives it in the Chromium family and the id it declares to Firefox.
namespace BrowserIdentity {

// The native messaging host's name, as the extension asks for it.
QString hostName();
// "chrome-extension://<id>/", as Chromium passes it to the host and lists it in the manifest.
QString chromiumOrigin();
// The extension's id in Firefox.
QString geckoId();
// Whether the host's command line names an allowed caller: Chromium passes the origin first
// (on Windows a --parent-window after it), Firefox the manifest's path and then the id.
bool isAllowedCaller(const QStringList &arguments);

} // namespace BrowserIdentity
