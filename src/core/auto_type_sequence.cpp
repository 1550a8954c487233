/*
 * Parses auto-type text into a list of items, and later turns that list into the steps to perform.
 * parse() reads from left to right and stops at the first error. It stores a placeholder as an
 * empty text step with its field set, and resolve() puts the value in, so one parsed sequence can
 * serve many entries. Separately, matchesWindowTitle() looks for a site's name or host in a window
 * title, judging word boundaries by whole code points instead of UTF-16 units.
 */
#include "core/auto_type_sequence.h"

#include "core/text.h"
#include "models/password_entry.h"

#include <QHash>
#include <algorithm>

namespace {

// Keys here and in keyNames() are in upper case, because parse() upper-cases a name before it
// looks it up.
const QHash<QString, AutoTypeField> &fieldNames()
{
    static const QHash<QString, AutoTypeField> names = {
        {QStringLiteral("USERNAME"), AutoTypeField::Username},
        {QStringLiteral("PASSWORD"), AutoTypeField::Password},
        {QStringLiteral("TOTP"), AutoTypeField::Totp},
        {QStringLiteral("URL"), AutoTypeField::Url},
        {QStringLiteral("TITLE"), AutoTypeField::Title},
    };
    return names;
}

const QHash<QString, AutoTypeKey> &keyNames()
{
    static const QHash<QString, AutoTypeKey> names = [] {
        QHash<QString, AutoTypeKey> keys = {
            {QStringLiteral("TAB"), AutoTypeKey::Tab},
            {QStringLiteral("ENTER"), AutoTypeKey::Enter},
            {QStringLiteral("SPACE"), AutoTypeKey::Space},
            {QStringLiteral("BACKSPACE"), AutoTypeKey::Backspace},
            {QStringLiteral("BKSP"), AutoTypeKey::Backspace},
            {QStringLiteral("BS"), AutoTypeKey::Backspace},
            {QStringLiteral("DELETE"), AutoTypeKey::Delete},
            {QStringLiteral("DEL"), AutoTypeKey::Delete},
            {QStringLiteral("INSERT"), AutoTypeKey::Insert},
            {QStringLiteral("INS"), AutoTypeKey::Insert},
            {QStringLiteral("ESC"), AutoTypeKey::Escape},
            {QStringLiteral("UP"), AutoTypeKey::Up},
            {QStringLiteral("DOWN"), AutoTypeKey::Down},
            {QStringLiteral("LEFT"), AutoTypeKey::Left},
            {QStringLiteral("RIGHT"), AutoTypeKey::Right},
            {QStringLiteral("HOME"), AutoTypeKey::Home},
            {QStringLiteral("END"), AutoTypeKey::End},
            {QStringLiteral("PGUP"), AutoTypeKey::PageUp},
            {QStringLiteral("PGDN"), AutoTypeKey::PageDown},
        };
        // Relies on F1 to F12 standing next to each other in AutoTypeKey: n = 5 gives F1 + 4,
        // which is F5.
        for (int n = 1; n <= 12; ++n)
            keys.insert(QStringLiteral("F%1").arg(n), AutoTypeKey(int(AutoTypeKey::F1) + n - 1));
        return keys;
    }();
    return names;
}

// A count or a delay: ASCII digits only (no sign, no blanks), small enough for an int.
std::optional<int> number(const QString &text)
{
    // Nine digits reach 999999999, which fits a 32-bit int; ten might not. Leading zeros are
    // accepted, so "007" is 7.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toInt();
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// The code point that ends just before `at`, which must be at least 1. A surrogate without its
// partner is returned as it is.
char32_t codePointBefore(const QString &text, qsizetype at)
{
    if (at >= 2 && text.at(at - 1).isLowSurrogate() && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2), text.at(at - 1));
    return text.at(at - 1).unicode();
}

// The code point that starts at `at`, which must be less than the text's size.
char32_t codePointAt(const QString &text, qsizetype at)
{
    if (at + 1 < text.size() && text.at(at).isHighSurrogate() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
    return text.at(at).unicode();
}

// Scripts written without spaces between words: there a name inside a longer run of letters
// is still a word of its own.
bool writtenWithoutSpaces(char32_t c)
{
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
    case QChar::Script_Tibetan:
        return true;
    default:
        return false;
    }
}

// The word of `inner` (its first or last character) runs on into `outer` (the character
// beside the match in the title).
bool runsOn(char32_t inner, char32_t outer)
{
    return QChar::isLetterOrNumber(inner) && QChar::isLetterOrNumber(outer) &&
           !writtenWithoutSpaces(inner) && !writtenWithoutSpaces(outer);
}

bool containsWord(const QString &title, const QString &word)
{
    // indexOf() finds an empty string at 0, while the checks below read the word's first and last
    // characters.
    if (word.isEmpty())
        return false;
    // A refused match does not end the search. For "Go" in "Google Go", the match at 0 runs on
    // into "o", but the one at 7 has a space before it and the title's end after it.
    for (qsizetype at = title.indexOf(word, 0, Qt::CaseInsensitive); at >= 0;
         at = title.indexOf(word, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + word.size();
        const bool openStart = at == 0 || !runsOn(codePointAt(word, 0), codePointBefore(title, at));
        // A word that ends in punctuation, such as "Yahoo!", is open at that end whatever follows
        // it, since runsOn() needs a letter or digit on both sides.
        const bool openEnd = end == title.size() ||
                             !runsOn(codePointBefore(word, word.size()), codePointAt(title, end));
        if (openStart && openEnd)
            return true;
    }
    return false;
}

} // namespace

// This and the two makers below set only the member their kind uses. The rest keep their defaults,
// which matters because operator== compares every member.
AutoTypeStep AutoTypeStep::typing(QString text)
{
    AutoTypeStep step;
    step.kind = Kind::Text;
    step.text = std::move(text);
    return step;
}

AutoTypeStep AutoTypeStep::pressing(AutoTypeKey key)
{
    AutoTypeStep step;
    step.kind = Kind::Key;
    step.key = key;
    return step;
}

AutoTypeStep AutoTypeStep::waiting(std::chrono::milliseconds delay)
{
    AutoTypeStep step;
    step.kind = Kind::Delay;
    step.delay = delay;
    return step;
}

AutoTypeValues AutoTypeValues::of(const PasswordEntry &entry, QString oneTimeCode)
{
    AutoTypeValues values;
    // Trimming serves only the test for blankness; the e-mail itself is passed on untrimmed.
    values.username = Text::trimmed(entry.email()).isEmpty() ? entry.nickName() : entry.email();
    values.password = entry.password();
    values.totp = std::move(oneTimeCode);
    values.url = entry.siteAddress();
    values.title = entry.siteName();
    return values;
}

std::optional<AutoTypeSequence> AutoTypeSequence::parse(const QString &text, QString *error)
{
    if (text.isEmpty()) {
        setError(error, QStringLiteral("The sequence is empty"));
        return std::nullopt;
    }
    AutoTypeSequence sequence;
    auto addText = [&sequence](const QString &part) {
        // A placeholder is also of Kind::Text, so the field has to be checked as well: text joined
        // to such an item would be overwritten by resolve().
        if (!sequence.m_items.isEmpty() && !sequence.m_items.last().field &&
            sequence.m_items.last().step.kind == AutoTypeStep::Kind::Text)
            sequence.m_items.last().step.text += part;
        else
            sequence.m_items.append({AutoTypeStep::typing(part), std::nullopt});
    };

    qsizetype at = 0;
    while (at < text.size()) {
        const QChar c = text.at(at);
        if (c == u'}') {
            setError(
                error,
                QStringLiteral("A } at position %1 has no {: write {}} to type a }").arg(at + 1));
            return std::nullopt;
        }
        if (c != u'{') {
            qsizetype end = at + 1;
            while (end < text.size() && text.at(end) != u'{' && text.at(end) != u'}')
                ++end;
            addText(text.mid(at, end - at));
            at = end;
            continue;
        }
        // "{}}" is a literal "}"; any other single character that is not a letter or a digit,
        // "{" included, is that character.
        if (text.mid(at, 3) == QStringLiteral("{}}")) {
            // Handled before the search for a closing brace, which would stop at the first } and
            // see empty braces.
            addText(QStringLiteral("}"));
            at += 3;
            continue;
        }
        const qsizetype close = text.indexOf(u'}', at + 1);
        // Starts two characters on so that the second brace of "{{}" is not taken for a new
        // opening. In "{TAB{ENTER}" the { at index 4 comes before the }, so the first brace is
        // reported as unclosed.
        const qsizetype nextOpen = text.indexOf(u'{', at + 2);
        if (close < 0 || (nextOpen >= 0 && nextOpen < close)) {
            setError(error, QStringLiteral("The { at position %1 is not closed: write {{} to "
                                           "type a {")
                                .arg(at + 1));
            return std::nullopt;
        }
        const QString inner = text.mid(at + 1, close - at - 1);
        const QString token = QLatin1Char('{') + inner + QLatin1Char('}');
        // Moved on before the token is examined, so that each accepted case below continues after
        // its closing brace.
        at = close + 1;
        // "{+}" ends here, while "{A}" goes on to the name lookup and is refused there. A lone
        // space is left out too, and fails the check on parts below.
        if (inner.size() == 1 && !inner.at(0).isLetterOrNumber() && !inner.at(0).isSpace()) {
            addText(inner);
            continue;
        }

        const QStringList parts = inner.split(u' ');
        const QString name = parts.first().toUpper();
        // Exactly one space may separate name and number: "{TAB 3}" gives two parts, "{TAB }" an
        // empty second one, and two spaces in a row give three parts. Empty braces pass here and
        // are refused as an unknown name.
        if (parts.size() > 2 || (parts.size() == 2 && parts.at(1).isEmpty())) {
            setError(error, QStringLiteral("%1 is not a placeholder or a key").arg(token));
            return std::nullopt;
        }
        // Kept apart from an empty text because the cases differ: a delay requires a number, a key
        // takes 1 without one, and a placeholder refuses one.
        const std::optional<QString> argument =
            parts.size() == 2 ? std::optional(parts.at(1)) : std::nullopt;

        if (name == u"DELAY") {
            const std::optional<int> ms = argument ? number(*argument) : std::nullopt;
            if (!ms || *ms > MaxDelay.count()) {
                setError(error, QStringLiteral("%1: the delay must be a whole number of "
                                               "milliseconds from 0 to %2")
                                    .arg(token)
                                    .arg(MaxDelay.count()));
                return std::nullopt;
            }
            sequence.m_items.append(
                {AutoTypeStep::waiting(std::chrono::milliseconds(*ms)), std::nullopt});
        } else if (const auto key = keyNames().constFind(name); key != keyNames().cend()) {
            // Only a missing count means 1. A malformed one yields no value and is refused, as is
            // "{TAB 0}".
            const std::optional<int> count = argument ? number(*argument) : 1;
            if (!count || *count < 1 || *count > MaxRepeat) {
                setError(error, QStringLiteral("%1: the count must be a whole number from 1 to %2")
                                    .arg(token)
                                    .arg(MaxRepeat));
                return std::nullopt;
            }
            // Repeats become separate items, so resolve() needs no notion of a count; MaxRepeat
            // bounds how many one token can add.
            for (int i = 0; i < *count; ++i)
                sequence.m_items.append({AutoTypeStep::pressing(*key), std::nullopt});
        } else if (const auto field = fieldNames().constFind(name); field != fieldNames().cend()) {
            if (argument) {
                setError(error, QStringLiteral("%1: {%2} takes no number").arg(token, name));
                return std::nullopt;
            }
            sequence.m_items.append({AutoTypeStep::typing({}), *field});
        } else {
            setError(error, QStringLiteral("%1 is not a placeholder or a key").arg(token));
            return std::nullopt;
        }
    }
    return sequence;
}

bool AutoTypeSequence::uses(AutoTypeField field) const
{
    // An item without a field holds an empty optional, which never equals a field, so literal
    // text, keys and delays do not count.
    return std::any_of(m_items.cbegin(), m_items.cend(),
                       [field](const Item &item) { return item.field == field; });
}

QList<AutoTypeStep> AutoTypeSequence::resolve(const AutoTypeValues &values) const
{
    QList<AutoTypeStep> steps;
    for (const Item &item : m_items) {
        // Works on a copy, which leaves the stored item without the value and ready to be resolved
        // again.
        AutoTypeStep step = item.step;
        if (item.field) {
            switch (*item.field) {
            case AutoTypeField::Username:
                step.text = values.username;
                break;
            case AutoTypeField::Password:
                step.text = values.password;
                break;
            case AutoTypeField::Totp:
                step.text = values.totp;
                break;
            case AutoTypeField::Url:
                step.text = values.url;
                break;
            case AutoTypeField::Title:
                step.text = values.title;
                break;
            }
        }
        // Keys and delays are kept even beside an empty value, and they separate the texts around
        // them. An empty text is dropped before joining: "a{TOTP}b" without a code becomes the
        // single text "ab".
        if (step.kind != AutoTypeStep::Kind::Text)
            steps.append(step);
        else if (step.text.isEmpty())
            continue;
        else if (!steps.isEmpty() && steps.last().kind == AutoTypeStep::Kind::Text)
            steps.last().text += step.text;
        else
            steps.append(step);
    }
    return steps;
}

bool matchesWindowTitle(const QString &title, const QString &siteName, const QString &siteAddress)
{
    if (containsWord(title, Text::trimmed(siteName)))
        return true;
    QString host = Text::hostOf(siteAddress);
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return containsWord(title, host);
}
