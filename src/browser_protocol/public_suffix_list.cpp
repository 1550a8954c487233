/*
 * Loads public suffix rules into three sets and uses them to find the registrable part of a host
 * name. parse() sorts the rules by their leading mark. Rules and looked-up hosts both pass through
 * normalizedHost(), so that a plain set lookup is enough to compare them.
 */
#include "browser_protocol/public_suffix_list.h"

#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <QUrl>

#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
// These systems keep no copy: the program carries one (data/publicsuffix, Debian's).
const QString PublicSuffixList::SystemPath =
    QStringLiteral(":/publicsuffix/public_suffix_list.dat");
#else
const QString PublicSuffixList::SystemPath =
    QStringLiteral("/usr/share/publicsuffix/public_suffix_list.dat");
#endif

QString PublicSuffixList::normalizedHost(const QString &host)
{
    QString name = host.trimmed().toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return {};
    const QByteArray ace = QUrl::toAce(name);
    return ace.isEmpty() ? QString() : QString::fromLatin1(ace).toLower();
}

PublicSuffixList PublicSuffixList::parse(QByteArrayView text)
{
    PublicSuffixList list;
    for (QByteArrayView line : QByteArray(text.data(), text.size()).split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith("//"))
            continue;
        // A rule is the line's first word.
        const qsizetype space = line.indexOf(' ');
        QString rule = QString::fromUtf8(space < 0 ? line : line.first(space));
        QSet<QString> *into = &list.m_rules;
        if (rule.startsWith(QLatin1Char('!'))) {
            into = &list.m_exceptions;
            rule.remove(0, 1);
        } else if (rule.startsWith(QLatin1String("*."))) {
            into = &list.m_wildcards;
            rule.remove(0, 2);
        }
        const QString host = normalizedHost(rule);
        if (!host.isEmpty())
            into->insert(host);
    }
    return list;
}

PublicSuffixList PublicSuffixList::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

const PublicSuffixList &PublicSuffixList::system()
{
    // Built on the first call and kept for the life of the process: a list that could not be read
    // then stays empty.
    static const PublicSuffixList list = fromFile(SystemPath);
    return list;
}

QString PublicSuffixList::registrableDomain(const QString &host) const
{
    const QString name = normalizedHost(host);
    if (name.isEmpty() || isEmpty() || !QHostAddress(name).isNull())
        return {};
    const QStringList labels = name.split(QLatin1Char('.'));
    const qsizetype count = labels.size();
    const auto suffixFrom = [&labels](qsizetype first) {
        return labels.sliced(first).join(QLatin1Char('.'));
    };

    // Where the public suffix begins: an exception rule wins over all others (its suffix is the
    // rule less its first label), else the longest rule that fits, else the last label.
    qsizetype suffixStart = count - 1;
    bool found = false;
    for (qsizetype i = 0; i < count && !found; ++i) {
        if (m_exceptions.contains(suffixFrom(i))) {
            suffixStart = i + 1;
            found = true;
        }
    }
    for (qsizetype i = 0; i < count && !found; ++i) {
        const QString suffix = suffixFrom(i);
        // Starting from the whole name makes the first hit the longest. A wildcard covers one
        // label more than is stored: with "ck" stored, "a.b.ck" matches at i = 1, so its suffix is
        // "b.ck".
        if (m_rules.contains(suffix) ||
            (i + 1 < count && m_wildcards.contains(suffixFrom(i + 1)))) {
            suffixStart = i;
            found = true;
        }
    }
    // No label stands before the suffix, and suffixFrom() below would be given -1.
    if (suffixStart == 0)
        return {};
    return suffixFrom(suffixStart - 1);
}
