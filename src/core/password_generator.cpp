#include "core/password_generator.h"

#include "core/eff_word_list.h"
#include "core/wipe.h"

#include <QRandomGenerator>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

using Options = PasswordGenerator::Options;

namespace {

// A uniform index below `bound`. Draws from the top of the 32-bit range, where a plain modulo
// would favour the small indices, are thrown away and drawn again.
quint32 unbiasedIndex(const PasswordGenerator::RandomSource &random, quint32 bound)
{
    constexpr quint64 range = quint64(std::numeric_limits<quint32>::max()) + 1;
    const quint64 limit = range - range % bound;
    for (;;) {
        const quint32 draw = random();
        if (draw < limit)
            return draw % bound;
    }
}

// The chosen sets of normalised options, in the alphabet's order, look-alikes left out when
// asked.
QStringList chosenSets(const Options &options)
{
    const std::pair<bool, const QString &> sets[] = {
        {options.lowerCase, PasswordGenerator::LowerCase},
        {options.capitals, PasswordGenerator::Capitals},
        {options.digits, PasswordGenerator::Digits},
        {options.symbols, PasswordGenerator::Symbols},
    };
    QStringList chosen;
    for (const auto &[wanted, set] : sets) {
        if (!wanted)
            continue;
        QString kept = set;
        if (options.avoidLookAlikes)
            kept.removeIf([](QChar c) { return PasswordGenerator::LookAlikes.contains(c); });
        chosen << kept;
    }
    return chosen;
}

// The settings' keys, one list for writing and reading.
const std::pair<const char *, bool Options::*> BoolKeys[] = {
    {"lowerCase", &Options::lowerCase},
    {"capitals", &Options::capitals},
    {"digits", &Options::digits},
    {"symbols", &Options::symbols},
    {"avoidLookAlikes", &Options::avoidLookAlikes},
    {"everySet", &Options::everySet},
    {"capitalise", &Options::capitalise},
    {"addDigit", &Options::addDigit},
};
const std::pair<const char *, int Options::*> IntKeys[] = {
    {"length", &Options::length},
    {"words", &Options::words},
};
constexpr char KindKey[] = "kind";
constexpr char SeparatorKey[] = "separator";
constexpr char CharactersName[] = "characters";
constexpr char PassphraseName[] = "passphrase";

// A bool as stored, or as QSettings reads one back: the text "true" or "false".
std::optional<bool> boolOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true"))
            return true;
        if (value.toString() == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

} // namespace

Options Options::normalised() const
{
    Options options = *this;
    options.length = std::clamp(length, MinLength, MaxLength);
    options.words = std::clamp(words, MinWords, MaxWords);
    if (!lowerCase && !capitals && !digits && !symbols)
        options.lowerCase = true;
    return options;
}

QVariantMap Options::toMap() const
{
    QVariantMap map;
    map.insert(QLatin1String(KindKey),
               QLatin1String(kind == Kind::Passphrase ? PassphraseName : CharactersName));
    for (const auto &[key, field] : BoolKeys)
        map.insert(QLatin1String(key), this->*field);
    for (const auto &[key, field] : IntKeys)
        map.insert(QLatin1String(key), this->*field);
    map.insert(QLatin1String(SeparatorKey), separator);
    return map;
}

Options Options::fromMap(const QVariantMap &map)
{
    Options options;
    const QString kind = map.value(QLatin1String(KindKey)).toString();
    if (kind == QLatin1String(PassphraseName))
        options.kind = Kind::Passphrase;
    for (const auto &[key, field] : BoolKeys) {
        if (const std::optional<bool> value = boolOf(map.value(QLatin1String(key))))
            options.*field = *value;
    }
    for (const auto &[key, field] : IntKeys) {
        bool ok = false;
        const int value = map.value(QLatin1String(key)).toInt(&ok);
        if (ok)
            options.*field = value;
    }
    const QVariant separator = map.value(QLatin1String(SeparatorKey));
    if (separator.typeId() == QMetaType::QString)
        options.separator = separator.toString();
    return options.normalised();
}

PasswordGenerator::RandomSource PasswordGenerator::systemRandom()
{
    return [] { return QRandomGenerator::system()->generate(); };
}

PasswordGenerator::PasswordGenerator(RandomSource random) : m_random(std::move(random)) {}

QString PasswordGenerator::generate(const Options &options) const
{
    const Options chosen = options.normalised();
    return chosen.kind == Kind::Passphrase ? passphrase(chosen) : characters(chosen);
}

QString PasswordGenerator::characters(const Options &options) const
{
    const QStringList sets = chosenSets(options);
    const QString all = sets.join(QString());
    QString password;
    password.reserve(options.length);
    if (options.everySet) {
        for (const QString &set : sets)
            password += set.at(index(quint32(set.size())));
    }
    while (password.size() < options.length)
        password += all.at(index(quint32(all.size())));
    // Fisher-Yates, so that the guaranteed characters are not always in front. Without
    // everySet every draw is already uniform, and the draws stay those of the first generator.
    if (options.everySet) {
        for (qsizetype i = password.size() - 1; i > 0; --i) {
            const qsizetype j = index(quint32(i + 1));
            std::swap(password[i], password[j]);
        }
    }
    return password;
}

QString PasswordGenerator::passphrase(const Options &options) const
{
    const QStringList &list = wordList();
    QStringList words;
    for (int i = 0; i < options.words; ++i) {
        QString word = list.at(index(quint32(list.size())));
        if (options.capitalise)
            word[0] = word[0].toUpper();
        words << word;
    }
    if (options.addDigit) {
        const quint32 at = index(quint32(words.size()));
        words[at] += Digits.at(index(quint32(Digits.size())));
    }
    QString phrase = words.join(options.separator);
    // The changed words are pieces of the phrase; the rest are still the list's own.
    for (QString &word : words)
        Memory::wipe(word);
    return phrase;
}

quint32 PasswordGenerator::index(quint32 bound) const
{
    return unbiasedIndex(m_random, bound);
}

QString PasswordGenerator::alphabet(const Options &options)
{
    return chosenSets(options.normalised()).join(QString());
}

double PasswordGenerator::entropyBits(const Options &options)
{
    const Options chosen = options.normalised();
    if (chosen.kind == Kind::Passphrase) {
        // The digit's place and value are both drawn, and a word never holds a digit.
        return chosen.words * std::log2(double(EffWordList::Count)) +
               (chosen.addDigit ? std::log2(10.0 * chosen.words) : 0.0);
    }
    const QStringList sets = chosenSets(chosen);
    double size = 0;
    for (const QString &set : sets)
        size += double(set.size());
    const double bits = chosen.length * std::log2(size);
    if (!chosen.everySet)
        return bits;
    // The share of passwords over the whole alphabet that hold every set: inclusion-exclusion
    // over the sets missed.
    double share = 0;
    for (unsigned missed = 0; missed < 1u << sets.size(); ++missed) {
        double left = size;
        for (int i = 0; i < sets.size(); ++i) {
            if (missed & 1u << i)
                left -= double(sets[i].size());
        }
        share += (std::popcount(missed) % 2 ? -1 : 1) * std::pow(left / size, chosen.length);
    }
    return bits + std::log2(share);
}

const QStringList &PasswordGenerator::wordList()
{
    static const QStringList words = [] {
        QStringList list;
        list.reserve(EffWordList::Count);
        for (const char *word : EffWordList::Words)
            list << QString::fromLatin1(word);
        return list;
    }();
    return words;
}
