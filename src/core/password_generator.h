#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

// Random passwords and passphrases, and the options that shape them. Every draw is an unbiased
// index over an injected random source (the system's secure one unless a test gives another).
class PasswordGenerator
{
public:
    // Each draw is a uniformly distributed 32-bit number.
    using RandomSource = std::function<quint32()>;

    enum class Kind
    {
        Characters,
        Passphrase,
    };

    static constexpr int MinLength = 8;
    static constexpr int MaxLength = 128;
    static constexpr int DefaultLength = 16;
    static constexpr int MinWords = 3;
    static constexpr int MaxWords = 12;
    static constexpr int DefaultWords = 6;

    // The character sets, in the order a password's alphabet lists them.
    static inline const QString LowerCase = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    static inline const QString Capitals = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static inline const QString Digits = QStringLiteral("0123456789");
    static inline const QString Symbols = QStringLiteral("!@#$%^&*()");
    // Read as one another in many fonts: capital i, small L and one; capital o, zero, small o.
    static inline const QString LookAlikes = QStringLiteral("Il1O0o");

    // The defaults are the entry dialog's first generator: 16 characters drawn uniformly from
    // all 72, with no set guaranteed. The person's choices are kept as they made them; use
    // normalised() for what a generate() call would use.
    struct Options
    {
        Kind kind = Kind::Characters;

        // Characters: MinLength to MaxLength, drawn from the union of the chosen sets (lower
        // case alone when none is chosen).
        int length = DefaultLength;
        bool lowerCase = true;
        bool capitals = true;
        bool digits = true;
        bool symbols = true;
        bool avoidLookAlikes = false;
        // At least one character of each chosen set: one is drawn from each, the rest from the
        // union, and the whole shuffled.
        bool everySet = false;

        // Passphrase: MinWords to MaxWords of the EFF long list, joined by the separator (any
        // text, empty too).
        int words = DefaultWords;
        QString separator = QStringLiteral("-");
        bool capitalise = false; // each word's first letter
        bool addDigit = false;   // one digit, 0 to 9, after one of the words

        // Counts clamped into range and lower case chosen when no set is.
        Options normalised() const;

        // A map of bools, ints and texts under fixed keys, for the person's settings. fromMap()
        // also reads the texts QSettings gives back ("true", "16"); a missing or unreadable key
        // keeps its default, and the result is normalised.
        QVariantMap toMap() const;
        static Options fromMap(const QVariantMap &map);

        bool operator==(const Options &) const = default;
    };

    // Over the operating system's secure random source.
    static RandomSource systemRandom();

    explicit PasswordGenerator(RandomSource random = systemRandom());

    QString generate(const Options &options) const;

    // The characters a password can hold: the chosen sets in the order above, look-alikes left
    // out when asked.
    static QString alphabet(const Options &options);
    // Bits of entropy: log2 of how many results the options allow. With everySet the shuffle
    // makes passwords rich in a small set slightly likelier, which this leaves out: the true
    // figure is below it by less than a fifth of a bit. Passphrases count the draws (words,
    // and the digit with its place), not how the joined text reads back.
    static double entropyBits(const Options &options);
    // The EFF long word list, "abacus" to "zoom".
    static const QStringList &wordList();

private:
    QString characters(const Options &options) const;
    QString passphrase(const Options &options) const;
    quint32 index(quint32 bound) const;

    RandomSource m_random;
};
