#include "core/text.h"

#include <QTextBoundaryFinder>
#include <QUrl>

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
    return text.left(end > 0 ? end : text.size()).toUpper();
}

QString hostOf(const QString &address)
{
    const QString typed = trimmed(address);
    if (typed.isEmpty())
        return {};
    return QUrl::fromUserInput(typed).host().toLower();
}

} // namespace Text
