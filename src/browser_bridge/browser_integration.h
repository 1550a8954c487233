#pragma once

#include "browser_bridge/association_store.h"
#include "browser_bridge/browser_bridge.h"
#include "browser_bridge/browser_pairing.h"
#include "session/vault_session.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The browser extension as the program shows it: the setting that turns it on (the host
// manifests written, the app's socket listening; off until the person turns it on), the open
// vault it may read, the question when a browser asks to be connected, and the connected
// browsers, each of which can be revoked.
class BrowserIntegration : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    // The open vault; none while locked. The root sets it.
    Q_PROPERTY(VaultSession *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(BrowserPairing *pairing READ pairing CONSTANT)
    // Maps of "id", "name" and "pairedAt" (a date), oldest first.
    Q_PROPERTY(
        QVariantList connectedBrowsers READ connectedBrowsers NOTIFY connectedBrowsersChanged)
    // Why the integration does not work as set, or empty.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    explicit BrowserIntegration(QObject *parent = nullptr);
    ~BrowserIntegration() override;

    bool enabled() const;
    void setEnabled(bool on);
    VaultSession *session() const { return m_bridge.session(); }
    void setSession(VaultSession *session);
    BrowserPairing *pairing() { return &m_pairing; }
    QVariantList connectedBrowsers() const;
    QString problem() const { return m_problem; }

    // Reads the connected browsers from the secure store, if not done yet.
    Q_INVOKABLE void loadConnectedBrowsers();
    // The browser with this id may no longer fill: at once, and in the secure store.
    Q_INVOKABLE void revoke(const QString &id);

    // Where ostrel-browser-host is: beside the program, unless set (tests set the build's).
    static QString hostProgram();
    static void setHostProgram(const QString &path);

signals:
    void enabledChanged();
    void sessionChanged();
    void connectedBrowsersChanged();
    void problemChanged();
    // A password went to a page ("Filled "GitHub" on github.com"), for the app's status.
    void filled(const QString &message);

private:
    // Listens and writes the manifests while on; stops and removes them while off.
    void apply(bool on);
    void setProblem(const QString &problem);

    BrowserPairing m_pairing;
    AssociationStore m_associations;
    BrowserBridge m_bridge;
    QString m_problem;
};
