#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

// A 256-bit key for sealing data at rest. Move-only, wiped when destroyed or moved from, and
// with no way to print it: the only way out is the text kept in the platform's keychain.
class SecretKey
{
public:
    static constexpr qsizetype Size = 32;

    // A new key from the system's random source.
    static SecretKey generate();
    // The key kept as toKeychainText() made it; none when the text is not such a key.
    static std::optional<SecretKey> fromKeychainText(const QString &text);
    // For the platform's keychain only (base64).
    QString toKeychainText() const;

    // An independent key for one use of this key, named by `id` and an 8-character `context`,
    // so that no two uses share a key.
    SecretKey derive(quint64 id, const char (&context)[9]) const;

    SecretKey(SecretKey &&other) noexcept;
    SecretKey &operator=(SecretKey &&other) noexcept;
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;
    ~SecretKey();

private:
    SecretKey() = default;
    void wipe() noexcept;

    std::array<unsigned char, Size> m_bytes{};

    friend class SealedBox;
};

// Authenticated encryption at rest: XChaCha20-Poly1305 (IETF), a fresh random 24-byte nonce per
// sealing stored in front of the ciphertext. `place` is authenticated with the value but not
// stored: a value opens only at the place it was sealed for.
class SealedBox
{
public:
    static constexpr qsizetype NonceSize = 24;
    static constexpr qsizetype TagSize = 16;
    static constexpr qsizetype Overhead = NonceSize + TagSize;

    static QByteArray seal(const SecretKey &key, QByteArrayView plain, QByteArrayView place);
    // The plain value, or none when `sealed` was not sealed with this key for this place
    // (changed, cut short, another key or another place).
    static std::optional<QByteArray> open(const SecretKey &key, QByteArrayView sealed,
                                          QByteArrayView place);

    // A 16-byte keyed hash (BLAKE2b) of `data`: equal data gives equal hashes under one key,
    // and without the key nothing about the data can be told from it.
    static QByteArray keyedHash(const SecretKey &key, QByteArrayView data);

    // `size` bytes from the system's random source.
    static QByteArray randomBytes(qsizetype size);

    // Overwrites the bytes of `data` (a plain value no longer needed) with zeros.
    static void wipe(QByteArray &data);
};
