#pragma once

#include "browser_protocol/native_frame.h"

#include <QLocalSocket>
#include <QObject>
#include <functional>

// Between the browser and the running app: each message from the browser that is a hello or a
// sealed request goes to the app's local socket, each frame from the app back to the browser.
// The host reads nothing inside the seals. Whatever it cannot pass on is answered with an error
// message alone: the app not running, a message that is not one of ours; a stream that is not
// frames ends the host.
class HostRelay : public QObject
{
    Q_OBJECT

public:
    // `toBrowser` writes a frame to the browser and says whether it is still there.
    HostRelay(QString socketName, std::function<bool(const QByteArray &)> toBrowser,
              QObject *parent = nullptr);

    // The next bytes from the browser.
    void takeInput(const QByteArray &bytes);
    // The browser closed its end.
    void endInput();

signals:
    // The host has nothing more to do; `code` is its exit code.
    void finished(int code);

private:
    void relay(const QByteArray &message);
    void sendError(const QString &code);
    void readApp();
    bool connectToApp();

    QString m_socketName;
    std::function<bool(const QByteArray &)> m_toBrowser;
    FrameReader m_fromBrowser;
    FrameReader m_fromApp;
    QLocalSocket m_app;
    bool m_done = false;
};
