/*
 * Scores a password with zxcvbn and sorts the resulting bits into named bands. Callers gather
 * words tied to the entry through userWords or entryWords and pass them with the password, so that
 * zxcvbn can take them into account. evaluate chains entropyBits and bandOf. The only shared state
 * that changes is the lock around the zxcvbn call.
 */
#include "core/password_strength.h"

#include "core/wipe.h"

#include <QByteArray>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <vector>
#include <zxcvbn.h>

namespace PasswordStrength {

namespace {

// zxcvbn.h says nothing of threads: the home screen's worker and the entry dialog may score at
// once, so the calls take turns.
QMutex &zxcvbnLock()
{
    static QMutex lock;
    return lock;
}

QString firstCodePoints(const QString &text, int count)
{
    // Counts a surrogate pair as one and never cuts it in half: with a count of 2, "a", an emoji
    // and "b" end at index 3.
    qsizetype end = 0;
    for (int n = 0; end < text.size() && n < count; ++n) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

} // namespace

QStringList userWords(const QStringList &texts)
{
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    QStringList words;
    QSet<QString> seen;
    for (const QString &text : texts) {
        int taken = 0;
        const auto add = [&](const QString &word) {
            // `seen` spans all texts but `taken` starts anew for each, so a repeated word uses up
            // none of the limit. "Ann.Lee" adds itself, "ann.lee", "ann" and "lee".
            if (taken == MaxWordsPerText || word.isEmpty() || seen.contains(word))
                return;
            seen.insert(word);
            words << word;
            ++taken;
        };
        const QString trimmed = firstCodePoints(text.trimmed(), ScoredLength);
        add(trimmed);
        add(trimmed.toLower());
        for (const QString &part : trimmed.toLower().split(separators, Qt::SkipEmptyParts))
            add(part);
    }
    return words;
}

QStringList entryWords(const QString &siteName, const QString &email, const QString &nickName)
{
    return userWords({siteName, email, nickName});
}

double entropyBits(const QString &password, const QStringList &userWords)
{
    QByteArray utf8 = firstCodePoints(password, ScoredLength).toUtf8();
    std::vector<QByteArray> wordBytes;
    wordBytes.reserve(userWords.size());
    for (const QString &word : userWords)
        wordBytes.push_back(word.toUtf8());
    // NULL-terminated, as zxcvbn takes them.
    std::vector<const char *> words;
    words.reserve(wordBytes.size() + 1);
    // These pointers lead into wordBytes, which must stay alive and unchanged until the match is
    // done.
    for (const QByteArray &word : wordBytes)
        words.push_back(word.constData());
    words.push_back(nullptr);

    double bits = 0;
    {
        // The lock covers just the match; conversion and wiping need no turn.
        QMutexLocker locker(&zxcvbnLock());
        bits = ZxcvbnMatch(utf8.constData(), words.data(), nullptr);
    }
    Memory::wipe(utf8); // the password does not stay behind in freed memory
    return bits;
}

Band bandOf(double bits)
{
    // Each limit belongs to the band above it: 40 is Weak, 75 Good and 100 Excellent.
    if (bits <= 0)
        return Band::Bad;
    if (bits < 40)
        return Band::Poor;
    if (bits < 75)
        return Band::Weak;
    if (bits < 100)
        return Band::Good;
    return Band::Excellent;
}

Band evaluate(const QString &password, const QStringList &userWords)
{
    return bandOf(entropyBits(password, userWords));
}

QString name(Band band)
{
    switch (band) {
    case Band::Bad:
        return QStringLiteral("Bad");
    case Band::Poor:
        return QStringLiteral("Poor");
    case Band::Weak:
        return QStringLiteral("Weak");
    case Band::Good:
        return QStringLiteral("Good");
    case Band::Excellent:
        break;
    }
    return QStringLiteral("Excellent");
}

} // namespace PasswordStrength
