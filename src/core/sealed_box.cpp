/*
 * Makes, stores and derives 256-bit keys and uses them to seal, open and hash bytes, all on top of
 * libsodium. A key comes from generate(), from keychain text or from derive(), and SealedBox then
 * reads its bytes directly as a friend. A sealed value is laid out as nonce, ciphertext and tag,
 * so 5 plain bytes become 24 + 5 + 16 = 45. Whatever needs randomness or a cipher calls
 * startSodium() first.
 */
#include "core/sealed_box.h"

#include "core/wipe.h"

#include <QtGlobal>
#include <sodium.h>

// The header gives these sizes as plain numbers without including sodium.h. A mismatch with the
// library must stop the build, because the calls below take the buffers' sizes for granted.
static_assert(SecretKey::Size == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(SecretKey::Size == crypto_kdf_KEYBYTES);
static_assert(SealedBox::NonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(SealedBox::TagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);

namespace {

constexpr size_t HashSize = 16;
static_assert(HashSize >= crypto_generichash_BYTES_MIN);

// The static local runs sodium_init() once, even when several threads arrive together. It returns
// 1 when the library was already started, so only a negative result is a failure.
void startSodium()
{
    // Without a random source nothing sealed here could be trusted: stop rather than go on.
    static const bool started = sodium_init() >= 0;
    if (!started)
        qFatal("libsodium could not start");
}

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

} // namespace

SecretKey SecretKey::generate()
{
    startSodium();
    SecretKey key;
    randombytes_buf(key.m_bytes.data(), key.m_bytes.size());
    return key;
}

std::optional<SecretKey> SecretKey::fromKeychainText(const QString &text)
{
    // A character outside Latin-1 becomes "?", which is not base64, so the decoding refuses it.
    QByteArray latin = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    SealedBox::wipe(latin);
    // Valid base64 of another length is refused too, since the copy below reads exactly 32 bytes.
    if (!decoded || decoded.decoded.size() != Size) {
        SealedBox::wipe(decoded.decoded);
        return std::nullopt;
    }
    SecretKey key;
    std::copy_n(decoded.decoded.constData(), Size, key.m_bytes.begin());
    SealedBox::wipe(decoded.decoded);
    return key;
}

QString SecretKey::toKeychainText() const
{
    QByteArray raw(reinterpret_cast<const char *>(m_bytes.data()), Size);
    QByteArray text = raw.toBase64();
    SealedBox::wipe(raw);
    const QString result = QString::fromLatin1(text);
    SealedBox::wipe(text);
    return result;
}

// The same key, id and context give the same subkey again, so a subkey need not be stored. The
// array of 9 is 8 characters and the closing zero.
SecretKey SecretKey::derive(quint64 id, const char (&context)[9]) const
{
    startSodium();
    SecretKey sub;
    crypto_kdf_derive_from_key(sub.m_bytes.data(), sub.m_bytes.size(), id, context, m_bytes.data());
    return sub;
}

SecretKey::SecretKey(SecretKey &&other) noexcept : m_bytes(other.m_bytes)
{
    other.wipe();
}

SecretKey &SecretKey::operator=(SecretKey &&other) noexcept
{
    // Without this test, moving a key onto itself would wipe it.
    if (this != &other) {
        m_bytes = other.m_bytes;
        other.wipe();
    }
    return *this;
}

SecretKey::~SecretKey()
{
    wipe();
}

void SecretKey::wipe() noexcept
{
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

QByteArray SealedBox::seal(const SecretKey &key, QByteArrayView plain, QByteArrayView place)
{
    startSodium();
    QByteArray sealed(Overhead + plain.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(out, NonceSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + NonceSize, &written, bytes(plain),
                                               plain.size(), bytes(place), place.size(), nullptr,
                                               out, key.m_bytes.data());
    Q_ASSERT(qsizetype(written) == plain.size() + TagSize);
    return sealed;
}

std::optional<QByteArray> SealedBox::open(const SecretKey &key, QByteArrayView sealed,
                                          QByteArrayView place)
{
    startSodium();
    // The test also keeps the size below from going negative. Exactly 40 bytes can open, as an
    // empty value.
    if (sealed.size() < Overhead)
        return std::nullopt;
    QByteArray plain(sealed.size() - Overhead, Qt::Uninitialized);
    unsigned long long read = 0;
    const unsigned char *nonce = bytes(sealed);
    // The tag is passed along with the ciphertext, so only the nonce is subtracted: 45 sealed
    // bytes give 21 here and 5 plain ones.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char *>(plain.data()), &read, nullptr, nonce + NonceSize,
            sealed.size() - NonceSize, bytes(place), place.size(), nonce, key.m_bytes.data()) != 0)
        return std::nullopt;
    return plain;
}

QByteArray SealedBox::keyedHash(const SecretKey &key, QByteArrayView data)
{
    startSodium();
    QByteArray hash(HashSize, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(hash.data()), HashSize, bytes(data),
                       data.size(), key.m_bytes.data(), key.m_bytes.size());
    return hash;
}

QByteArray SealedBox::randomBytes(qsizetype size)
{
    startSodium();
    QByteArray random(size, Qt::Uninitialized);
    randombytes_buf(random.data(), size_t(random.size()));
    return random;
}

void SealedBox::wipe(QByteArray &data)
{
    Memory::wipe(data);
}
