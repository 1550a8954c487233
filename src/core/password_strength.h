#pragma once

#include <QString>
#include <QStringList>

// How hard a password is to guess, from zxcvbn's estimate of its entropy in bits, in the bands
// KeePassXC shows. The person's own words (the site's name, the e-mail address, the nickname)
// count as words an attacker tries first.
namespace PasswordStrength {

enum class Band
{
    Bad,       // <= 0 bits
    Poor,      // < 40
    Weak,      // < 75
    Good,      // < 100
    Excellent, // the rest
};

// Only this many characters (code points) are scored: the estimate's cost grows with the
// length, and longer passwords are Excellent long before that.
inline constexpr int ScoredLength = 256;

// At most this many words of each text are given to zxcvbn.
inline constexpr int MaxWordsPerText = 32;

// The words zxcvbn is given for an entry: each text as typed and lower-cased, and its parts
// between separators ("my-bank.com" also gives "my", "bank" and "com"); no empty word and
// none twice. Of each text only its first ScoredLength characters count (a longer word could
// never be found whole in what is scored of a password) and its first MaxWordsPerText words, so
// that a pasted book costs no more than a name.
QStringList userWords(const QStringList &texts);
// The person's own words of an entry: its site name, e-mail and nickname.
QStringList entryWords(const QString &siteName, const QString &email, const QString &nickName);

// zxcvbn's entropy estimate of the first ScoredLength characters, in bits.
double entropyBits(const QString &password, const QStringList &userWords = {});

Band bandOf(double bits);
Band evaluate(const QString &password, const QStringList &userWords = {});

// "Bad", "Poor", "Weak", "Good", "Excellent".
QString name(Band band);

// Weak or worse: what the vault marks.
inline bool isWeak(Band band)
{
    return band <= Band::Weak;
}

} // namespace PasswordStrength
