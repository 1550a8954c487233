/*
 * Turns the clear messages between extension and app into compact JSON and back. decode() is
 * strict: one missing, mistyped or wrongly sized field that the kind needs means no message at
 * all, while members it does not look for are ignored. The factories and encode() check nothing
 * and write the fields as they are given, so their callers answer for sizes and states. Binary
 * fields travel as base64, with their sizes taken from BoxSession.
 */
#include "browser_protocol/browser_message.h"

#include "browser_protocol/box_session.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString TypeKey = QStringLiteral("type");
const QString PublicKeyKey = QStringLiteral("publicKey");
const QString StateKey = QStringLiteral("state");
const QString NonceKey = QStringLiteral("nonce");
const QString BoxKey = QStringLiteral("box");
const QString ErrorKey = QStringLiteral("error");

// The bytes of a base64 text member, when it is one; `size` exact unless negative (at least
// -size bytes then).
std::optional<QByteArray> bytesOf(const QJsonObject &object, const QString &key, qsizetype size)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    // Without the abort option Qt skips illegal characters and returns what is left, so damaged
    // text could still pass as bytes.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const qsizetype got = decoded.decoded.size();
    // With `size` 32 only 32 bytes pass. With -16 anything from 16 bytes up does: 15 is less than
    // 16 and is refused.
    if (size >= 0 ? got != size : got < -size)
        return std::nullopt;
    return decoded.decoded;
}

bool isState(const QJsonValue &value)
{
    // A value that is not a string equals neither text, so numbers, null and a missing member all
    // fail here.
    return value == AppState::Locked || value == AppState::Unlocked;
}

} // namespace

BrowserMessage BrowserMessage::hello(QByteArray publicKey, QString state)
{
    return {.type = Type::Hello, .publicKey = std::move(publicKey), .state = std::move(state)};
}

BrowserMessage BrowserMessage::stateChange(QString state)
{
    return {.type = Type::State, .state = std::move(state)};
}

BrowserMessage BrowserMessage::sealed(QByteArray nonce, QByteArray box)
{
    return {.type = Type::Sealed, .nonce = std::move(nonce), .box = std::move(box)};
}

BrowserMessage BrowserMessage::failure(QString code)
{
    return {.type = Type::Error, .error = std::move(code)};
}

std::optional<BrowserMessage> BrowserMessage::decode(QByteArrayView json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing or non-string type becomes an empty string, matches no branch and ends at the last
    // return.
    const QString type = object.value(TypeKey).toString();

    if (type == QLatin1String("hello")) {
        const auto key = bytesOf(object, PublicKeyKey, BoxSession::PublicKeySize);
        const QJsonValue state = object.value(StateKey);
        // The state may be absent, as in the extension's hello, but one that is present must be
        // valid: null or an empty text is refused.
        if (!key || !(state.isUndefined() || isState(state)))
            return std::nullopt;
        // An absent state becomes an empty string here, which encode() leaves out again.
        return hello(*key, state.toString());
    }
    if (type == QLatin1String("state")) {
        if (!isState(object.value(StateKey)))
            return std::nullopt;
        return stateChange(object.value(StateKey).toString());
    }
    if (type == QLatin1String("sealed")) {
        const auto nonce = bytesOf(object, NonceKey, BoxSession::NonceSize);
        // Negative for a minimum: a box shorter than its tag could not hold even an empty message.
        const auto box = bytesOf(object, BoxKey, -BoxSession::TagSize);
        if (!nonce || !box)
            return std::nullopt;
        return sealed(*nonce, *box);
    }
    if (type == QLatin1String("error")) {
        const QJsonValue code = object.value(ErrorKey);
        // Any text but an empty one passes, including codes that BrowserError does not list.
        if (!code.isString() || code.toString().isEmpty())
            return std::nullopt;
        return failure(code.toString());
    }
    return std::nullopt;
}

QByteArray BrowserMessage::encode() const
{
    QJsonObject object;
    switch (type) {
    case Type::Hello:
        object.insert(TypeKey, QStringLiteral("hello"));
        object.insert(PublicKeyKey, QString::fromLatin1(publicKey.toBase64()));
        if (!state.isEmpty())
            object.insert(StateKey, state);
        break;
    case Type::State:
        object.insert(TypeKey, QStringLiteral("state"));
        object.insert(StateKey, state);
        break;
    case Type::Sealed:
        object.insert(TypeKey, QStringLiteral("sealed"));
        object.insert(NonceKey, QString::fromLatin1(nonce.toBase64()));
        object.insert(BoxKey, QString::fromLatin1(box.toBase64()));
        break;
    case Type::Error:
        object.insert(TypeKey, QStringLiteral("error"));
        object.insert(ErrorKey, error);
        break;
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
