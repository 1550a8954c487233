#pragma once

#include "browser_protocol/box_session.h"
#include "browser_protocol/browser_message.h"
#include "browser_protocol/native_frame.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTest>
#include <memory>
#include <tuple>

// The extension's end of the protocol, played by a test over a stream of frames: a local socket
// straight to the app's bridge, or the host's standard input and output. Waits run the event
// loop, so that an app in the same process answers meanwhile.
class ExtensionClient
{
public:
    static constexpr int AnswerTimeoutMs = 10000;

    // `device` carries the frames both ways.
    explicit ExtensionClient(QIODevice *device) : m_device(device) {}

    void sendRaw(const QByteArray &bytes) { m_device->write(bytes); }
    void send(const QByteArray &message) { sendRaw(NativeFrame::encode(message)); }

    // The next message as it came, or none within the time.
    std::optional<QByteArray> nextFrame(int timeoutMs = AnswerTimeoutMs)
    {
        // Whether it came is told by what it gives.
        std::ignore = QTest::qWaitFor(
            [this] {
                if (m_device)
                    m_reader.append(m_device->readAll());
                if (!m_frame)
                    m_frame = m_reader.next();
                return m_frame.has_value();
            },
            timeoutMs);
        return std::exchange(m_frame, std::nullopt);
    }
    // Whether nothing more has come, not even part of a frame.
    bool drained()
    {
        if (m_device)
            m_reader.append(m_device->readAll());
        return !m_frame && m_reader.pending() == 0;
    }
    // The next message, decoded; none when nothing came or it is not one.
    std::optional<BrowserMessage> next(int timeoutMs = AnswerTimeoutMs)
    {
        const std::optional<QByteArray> frame = nextFrame(timeoutMs);
        return frame ? BrowserMessage::decode(*frame) : std::nullopt;
    }
    // The error code of the next message, or what came instead.
    QString nextError()
    {
        const std::optional<BrowserMessage> message = next();
        if (!message)
            return QStringLiteral("<nothing>");
        return message->type == BrowserMessage::Type::Error ? message->error
                                                            : QStringLiteral("<not an error>");
    }

    // A new session; the state the app's hello gave, or empty.
    QString hello()
    {
        session = std::make_unique<BoxSession>(BoxSession::Side::Extension);
        send(BrowserMessage::hello(session->publicKey()).encode());
        const std::optional<BrowserMessage> answer = next();
        if (!answer || answer->type != BrowserMessage::Type::Hello ||
            !session->setPeer(answer->publicKey))
            return {};
        return answer->state;
    }

    // Seals `request` (its "id" added) and sends it.
    BoxSession::Sealed sendRequest(QJsonObject request)
    {
        request.insert(QStringLiteral("id"), ++m_lastId);
        const BoxSession::Sealed sealed =
            session->seal(QJsonDocument(request).toJson(QJsonDocument::Compact));
        send(BrowserMessage::sealed(sealed.nonce, sealed.box).encode());
        return sealed;
    }
    // The reply to a sealed message that came next, opened; an object with "failed" saying what
    // came instead otherwise.
    QJsonObject nextReply(int timeoutMs = AnswerTimeoutMs)
    {
        const std::optional<BrowserMessage> message = next(timeoutMs);
        if (!message)
            return {{QStringLiteral("failed"), QStringLiteral("no answer")}};
        if (message->type != BrowserMessage::Type::Sealed)
            return {{QStringLiteral("failed"), QString::fromUtf8(message->encode())}};
        BoxSession::Fault fault;
        const std::optional<QByteArray> plain = session->open(message->nonce, message->box, &fault);
        if (!plain)
            return {{QStringLiteral("failed"), QStringLiteral("the reply does not open")}};
        return QJsonDocument::fromJson(*plain).object();
    }
    QJsonObject request(const QJsonObject &request, int timeoutMs = AnswerTimeoutMs)
    {
        sendRequest(request);
        return nextReply(timeoutMs);
    }

    // Proves an association made earlier, in this session.
    QJsonObject authenticate(const QString &id, const QByteArray &key)
    {
        return request(
            {{QStringLiteral("request"), QStringLiteral("authenticate")},
             {QStringLiteral("association"), id},
             {QStringLiteral("proof"),
              QString::fromLatin1(session->proof(key, BoxSession::Side::Extension).toBase64())}});
    }

    std::unique_ptr<BoxSession> session;

private:
    QPointer<QIODevice> m_device;
    FrameReader m_reader;
    std::optional<QByteArray> m_frame;
    int m_lastId = 0;
};
