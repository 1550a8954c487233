#include "browser_host/host_relay.h"

#include "browser_protocol/browser_message.h"

#include <QSignalBlocker>

namespace {

constexpr int ConnectTimeoutMs = 2000;

} // namespace

HostRelay::HostRelay(QString socketName, std::function<bool(const QByteArray &)> toBrowser,
                     QObject *parent)
    : QObject(parent), m_socketName(std::move(socketName)), m_toBrowser(std::move(toBrowser))
{
    connect(&m_app, &QLocalSocket::readyRead, this, &HostRelay::readApp);
    // The app quit, or let go of us: the browser hears it at once, and the next message tries
    // to reach the app again.
    connect(&m_app, &QLocalSocket::disconnected, this, [this] {
        m_fromApp = FrameReader();
        if (!m_done)
            sendError(BrowserError::AppNotRunning);
    });
}

void HostRelay::takeInput(const QByteArray &bytes)
{
    if (m_done)
        return;
    m_fromBrowser.append(bytes);
    while (std::optional<QByteArray> message = m_fromBrowser.next())
        relay(*message);
    if (m_fromBrowser.fault() == FrameReader::Fault::TooLarge) {
        sendError(BrowserError::TooLarge);
        m_done = true;
        emit finished(1);
    }
}

void HostRelay::endInput()
{
    if (m_done)
        return;
    m_fromBrowser.finish();
    const bool cut = m_fromBrowser.fault() != FrameReader::Fault::None;
    if (cut)
        sendError(m_fromBrowser.fault() == FrameReader::Fault::TooLarge ? BrowserError::TooLarge
                                                                        : BrowserError::Truncated);
    m_done = true;
    m_app.disconnectFromServer();
    emit finished(cut ? 1 : 0);
}

void HostRelay::relay(const QByteArray &message)
{
    const std::optional<BrowserMessage> decoded = BrowserMessage::decode(message);
    // The extension only ever starts a session or sends a sealed request.
    if (!decoded || (decoded->type != BrowserMessage::Type::Hello &&
                     decoded->type != BrowserMessage::Type::Sealed)) {
        sendError(BrowserError::BadMessage);
        return;
    }
    if (!connectToApp()) {
        sendError(BrowserError::AppNotRunning);
        return;
    }
    m_app.write(NativeFrame::encode(message));
}

bool HostRelay::connectToApp()
{
    if (m_app.state() == QLocalSocket::ConnectedState)
        return true;
    m_app.abort();
    m_app.connectToServer(m_socketName);
    return m_app.waitForConnected(ConnectTimeoutMs);
}

void HostRelay::readApp()
{
    m_fromApp.append(m_app.readAll());
    while (std::optional<QByteArray> message = m_fromApp.next()) {
        if (!m_toBrowser(NativeFrame::encode(*message))) {
            m_done = true;
            emit finished(0);
            return;
        }
    }
    // The app's frames are its own: one it should never have sent is dropped with the
    // connection, and the browser starts again.
    if (m_fromApp.fault() != FrameReader::Fault::None) {
        sendError(BrowserError::TooLarge);
        const QSignalBlocker quiet(&m_app);
        m_app.abort();
        m_fromApp = FrameReader();
    }
}

void HostRelay::sendError(const QString &code)
{
    if (!m_toBrowser(NativeFrame::encode(BrowserMessage::failure(code).encode()))) {
        m_done = true;
        emit finished(0);
    }
}
