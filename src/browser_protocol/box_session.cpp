/*
 * Runs one end of an encrypted session. The constructor makes a key pair, setPeer() combines it
 * with the other end's public key into one shared key, and seal() and open() use that key for the
 * messages. The pairing code and the proofs are computed from both public keys in a fixed order,
 * so the two ends arrive at the same values. setPeer() must have succeeded before seal() is
 * called; open() and checkPeerProof() report failure themselves when there is no peer.
 */
#include "browser_protocol/box_session.h"

#include <QtEndian>
#include <algorithm>
#include <sodium.h>

// The header gives these sizes as plain numbers; a libsodium that disagreed stops the build here
// instead of overrunning the arrays.
static_assert(BoxSession::PublicKeySize == crypto_box_PUBLICKEYBYTES);
static_assert(BoxSession::NonceSize == crypto_box_NONCEBYTES);
static_assert(BoxSession::TagSize == crypto_box_MACBYTES);
static_assert(BoxSession::ProofSize == crypto_auth_hmacsha256_BYTES);

namespace {

constexpr unsigned char TowardsApp = 1;
constexpr unsigned char TowardsExtension = 2;
constexpr qsizetype CounterOffset = 16;

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

QByteArray hmac(QByteArrayView key, QByteArrayView label, QByteArrayView transcript)
{
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, bytes(key), size_t(key.size()));
    crypto_auth_hmacsha256_update(&state, bytes(label), size_t(label.size()));
    crypto_auth_hmacsha256_update(&state, bytes(transcript), size_t(transcript.size()));
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_final(&state, bytes(mac));
    sodium_memzero(&state, sizeof state);
    return mac;
}

// Each side has its own label, so the two proofs differ although key and transcript are the same,
// and an end cannot pass by echoing the proof it was sent.
QByteArrayView proofLabel(BoxSession::Side side)
{
    return side == BoxSession::Side::App ? QByteArrayView("ostrel-app-proof")
                                         : QByteArrayView("ostrel-extension-proof");
}

} // namespace

BoxSession::BoxSession(Side side) : m_side(side)
{
    // Without a random source no key made here could be trusted: stop rather than go on.
    if (sodium_init() < 0)
        qFatal("libsodium could not start");
    crypto_box_keypair(m_publicKey.data(), m_secretKey.data());
}

BoxSession::~BoxSession()
{
    sodium_memzero(m_secretKey.data(), m_secretKey.size());
    sodium_memzero(m_sharedKey.data(), m_sharedKey.size());
}

QByteArray BoxSession::publicKey() const
{
    return QByteArray(reinterpret_cast<const char *>(m_publicKey.data()), PublicKeySize);
}

bool BoxSession::setPeer(QByteArrayView publicKey)
{
    // Cleared first, so that a refused key leaves the session without a peer even if an earlier
    // one had been accepted.
    m_hasPeer = false;
    if (publicKey.size() != PublicKeySize)
        return false;
    std::copy_n(bytes(publicKey), PublicKeySize, m_peerKey.begin());
    // Refuses keys of small order, whose shared key would be known to anyone.
    if (crypto_box_beforenm(m_sharedKey.data(), m_peerKey.data(), m_secretKey.data()) != 0)
        return false;
    m_hasPeer = true;
    return true;
}

BoxSession::Sealed BoxSession::seal(QByteArrayView plain)
{
    Q_ASSERT(m_hasPeer);
    Sealed sealed;
    sealed.nonce.resize(NonceSize);
    unsigned char *nonce = bytes(sealed.nonce);
    nonce[0] = m_side == Side::App ? TowardsExtension : TowardsApp;
    randombytes_buf(nonce + 1, CounterOffset - 1);
    // Raised before use, so the first message carries 1. The counter alone keeps this end's nonces
    // distinct, even if the random bytes came out equal.
    qToBigEndian<quint64>(++m_sent, nonce + CounterOffset);
    // The box holds the tag as well as the encrypted text: 100 plain bytes give 116.
    sealed.box.resize(plain.size() + TagSize);
    crypto_box_easy_afternm(bytes(sealed.box), bytes(plain), quint64(plain.size()), nonce,
                            m_sharedKey.data());
    return sealed;
}

std::optional<QByteArray> BoxSession::open(QByteArrayView nonce, QByteArrayView box, Fault *fault)
{
    const auto fail = [fault](Fault why) {
        *fault = why;
        return std::nullopt;
    };
    *fault = Fault::None;
    if (!m_hasPeer)
        return fail(Fault::NoPeer);
    // Has to come before the subtraction below, which a box under 16 bytes would turn negative. A
    // box of exactly 16 bytes is a valid empty message.
    if (nonce.size() != NonceSize || box.size() < TagSize)
        return fail(Fault::BadSeal);
    // A message of our own sent back to us carries our direction.
    const unsigned char towardsUs = m_side == Side::App ? TowardsApp : TowardsExtension;
    if (bytes(nonce)[0] != towardsUs)
        return fail(Fault::Replayed);
    QByteArray plain(box.size() - TagSize, Qt::Uninitialized);
    if (crypto_box_open_easy_afternm(bytes(plain), bytes(box), quint64(box.size()), bytes(nonce),
                                     m_sharedKey.data()) != 0) {
        return fail(Fault::BadSeal);
    }
    // Counted only once authentic, so that forged messages cannot fill the window.
    if (!m_received.accept(qFromBigEndian<quint64>(bytes(nonce) + CounterOffset))) {
        // The text is already decrypted at this point, so it is wiped before the buffer is let go.
        sodium_memzero(plain.data(), size_t(plain.size()));
        return fail(Fault::Replayed);
    }
    return plain;
}

QByteArray BoxSession::transcript() const
{
    const QByteArray own = publicKey();
    const QByteArray peer(reinterpret_cast<const char *>(m_peerKey.data()), PublicKeySize);
    return m_side == Side::Extension ? own + peer : peer + own;
}

QString BoxSession::pairingCode() const
{
    static const QByteArrayView label("ostrel-pairing-code");
    const QByteArray input = label.toByteArray() + transcript();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes(input), quint64(input.size()));
    // The digest's first four bytes, read as a number, are reduced to at most six digits. A
    // remainder of 42317 splits into 42 and 317 and is shown as "042 317", each half padded to
    // three digits.
    const quint32 number = qFromBigEndian<quint32>(digest) % 1'000'000;
    return QStringLiteral("%1 %2")
        .arg(number / 1000, 3, 10, QLatin1Char('0'))
        .arg(number % 1000, 3, 10, QLatin1Char('0'));
}

QByteArray BoxSession::proof(QByteArrayView associationKey, Side of) const
{
    return hmac(associationKey, proofLabel(of), transcript());
}

bool BoxSession::checkPeerProof(QByteArrayView associationKey, QByteArrayView proof) const
{
    if (!m_hasPeer || proof.size() != ProofSize)
        return false;
    const Side peer = m_side == Side::App ? Side::Extension : Side::App;
    const QByteArray expected = this->proof(associationKey, peer);
    // crypto_verify_32 reads 32 bytes from each argument without knowing their lengths, which is
    // why the size of `proof` is checked first.
    return crypto_verify_32(bytes(expected), bytes(proof)) == 0;
}

QByteArray BoxSession::newAssociationKey()
{
    // This is static and may run before any session exists, so it starts the library itself.
    // Repeated calls are fine: sodium_init() returns 1 when already done, and only a negative
    // result is a failure.
    if (sodium_init() < 0)
        qFatal("libsodium could not start");
    QByteArray key(AssociationKeySize, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    return key;
}
