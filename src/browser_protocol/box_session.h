#pragma once

#include "browser_protocol/replay_window.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

// One end of a sealed conversation between the extension and the app: libsodium's crypto_box
// (X25519, XSalsa20-Poly1305) between a key pair made for this session and the other end's.
// Each message's nonce names its direction and carries a counter, so that a message cannot be
// sent back to the end that sealed it nor be taken twice (ReplayWindow).
//
// Nonce: byte 0 the direction (1 towards the app, 2 towards the extension), 15 random bytes,
// then the sender's counter from 1, 8 bytes big-endian.
class BoxSession
{
public:
    enum class Side
    {
        App,
        Extension,
    };
    enum class Fault
    {
        None,
        NoPeer,   // no hello yet
        Replayed, // a counter seen before, too old, or the wrong direction
        BadSeal,  // another key, or changed on the way
    };

    static constexpr qsizetype PublicKeySize = 32;
    static constexpr qsizetype NonceSize = 24;
    static constexpr qsizetype TagSize = 16;
    static constexpr qsizetype AssociationKeySize = 32;
    static constexpr qsizetype ProofSize = 32;

    // A new key pair of this session's own.
    explicit BoxSession(Side side);
    ~BoxSession();
    BoxSession(const BoxSession &) = delete;
    BoxSession &operator=(const BoxSession &) = delete;

    Side side() const { return m_side; }
    QByteArray publicKey() const;
    // The other end's public key; false (and no peer) for one X25519 refuses.
    bool setPeer(QByteArrayView publicKey);
    bool hasPeer() const { return m_hasPeer; }

    struct Sealed
    {
        QByteArray nonce;
        QByteArray box;
    };
    Sealed seal(QByteArrayView plain);
    // The plain message, or none with the reason in `fault`.
    std::optional<QByteArray> open(QByteArrayView nonce, QByteArrayView box, Fault *fault);

    // Six digits from both ends' keys, "123 456": shown by both so that a person can tell that
    // nothing stands between them.
    QString pairingCode() const;
    // What `side` shows to prove that it holds `associationKey` in this session (HMAC-SHA-256
    // over both public keys): bound to the session, so that it is worth nothing in another.
    QByteArray proof(QByteArrayView associationKey, Side of) const;
    // Whether `proof` is that of the other end, compared in constant time.
    bool checkPeerProof(QByteArrayView associationKey, QByteArrayView proof) const;

    // A new random association key.
    static QByteArray newAssociationKey();

private:
    // The extension's key then the app's: what the code and the proofs cover.
    QByteArray transcript() const;

    Side m_side;
    std::array<unsigned char, 32> m_secretKey{};
    std::array<unsigned char, PublicKeySize> m_publicKey{};
    std::array<unsigned char, PublicKeySize> m_peerKey{};
    std::array<unsigned char, 32> m_sharedKey{};
    bool m_hasPeer = false;
    quint64 m_sent = 0;
    ReplayWindow m_received;
};
