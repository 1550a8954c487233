/*
 * Cleans and reads text typed by the user: trimming, a first letter, web addresses and e-mail
 * addresses. Both address functions trim first, so white space alone counts as empty.
 */
#include "core/text.h"

#include <QTextBoundaryFinder>
#include <QUrl>
#include <algorithm>

namespace {

bool isTrimmable(QChar c)
{
    // QChar::isSpace() is exactly Unicode's White_Space property.
    return c.isSpace() || c == QChar(0xFEFF);
}

} // namespace

namespace Text {

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString initial(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    // Upper-casing can lengthen the result: "ß" gives "SS".
    return text.left(end > 0 ? end : text.size()).toUpper();
}

QUrl webAddress(const QString &address)
{
    const QString typed = trimmed(address);
    if (typed.isEmpty())
        return {};
    // Looking for "://" rather than a colon keeps "example.com:8080" from being read as a scheme
    // named "example.com".
    return QUrl(typed.contains(QLatin1String("://")) ? typed : QLatin1String("https://") + typed);
}

QString hostOf(const QString &address)
{
    const QString typed = trimmed(address);
    if (typed.isEmpty())
        return {};
    return QUrl::fromUserInput(typed).host().toLower();
}

bool isEmailAddress(const QString &text)
{
    const qsizetype at = text.indexOf(u'@');
    if (at <= 0 || text.indexOf(u'@', at + 1) >= 0)
        return false;
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
        return false;
    const qsizetype dot = text.indexOf(u'.', at + 2);
    return dot >= 0 && dot < text.size() - 1;
}

} // namespace Text
