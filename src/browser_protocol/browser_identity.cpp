/*
 * Holds the fixed names by which the browsers know the host and the extension, and checks the
 * host's command line against the extension's two ids.
 */
#include "browser_protocol/browser_identity.h"

QString BrowserIdentity::hostName()
{
    return QStringLiteral("app.ostrel.browser");
}

QString BrowserIdentity::chromiumOrigin()
{
    return QStringLiteral("chrome-extension://" OSTREL_BROWSER_EXTENSION_ID "/");
}

QString BrowserIdentity::geckoId()
{
    return QStringLiteral(OSTREL_BROWSER_GECKO_ID);
}

bool BrowserIdentity::isAllowedCaller(const QStringList &arguments)
{
    // The first argument is the program itself.
    for (const QString &argument : arguments.mid(1, 2)) {
        // The whole argument must be equal, case included. With nothing after the program's name
        // the loop is empty and the caller is refused.
        if (argument == chromiumOrigin() || argument == geckoId())
            return true;
    }
    return false;
}
