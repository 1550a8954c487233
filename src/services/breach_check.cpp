/*
 * Looks up password hashes by prefix and keeps the answers in memory. keyOf() splits a SHA-1 into
 * the prefix to send and a keyed suffix; check() queues prefixes, and startNext() sends them while
 * fewer than MaxInFlight are under way. Each reply ends in finish(), which stores the parsed range
 * or reports a failure, then starts the next request. count() reads stored answers only. Keys must
 * come from the same keyer the object was built with, or their suffixes would match nothing.
 */
#include "services/breach_check.h"

#include "core/wipe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

constexpr qsizetype PrefixLength = 5;
constexpr qsizetype Sha1HexLength = 40;

QUrl &rangeUrlSetting()
{
    static QUrl url(QStringLiteral(OSTREL_BREACH_RANGE_URL));
    return url;
}

// "SUFFIX:COUNT" lines, by keyed suffix; padding (count 0) and anything unreadable are left out.
QHash<QByteArray, int> parseRange(const QByteArray &body, const BreachCheck::SuffixKeyer &keyed)
{
    QHash<QByteArray, int> counts;
    for (const QByteArray &raw : body.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        // A suffix has 40 - 5 = 35 characters, so the colon must stand at index 35; a line without
        // one gives -1 and is skipped here too.
        if (colon != Sha1HexLength - PrefixLength)
            continue;
        bool ok = false;
        const int count = line.mid(colon + 1).toInt(&ok);
        // The suffix is upper-cased before keying because keyOf() keys upper-case hex: the other
        // case would give another key and never be found.
        if (ok && count > 0)
            counts.insert(keyed(line.left(colon).toUpper()), count);
    }
    return counts;
}

} // namespace

BreachCheck::BreachCheck(SuffixKeyer keyed, QObject *parent)
    : QObject(parent), m_keyed(std::move(keyed)), m_rangeUrl(rangeUrlSetting())
{
}

BreachCheck::~BreachCheck() = default;

BreachKey BreachCheck::keyOf(const QString &password, const SuffixKeyer &keyed)
{
    if (password.isEmpty())
        return {};
    QByteArray utf8 = password.toUtf8();
    QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha1);
    QByteArray hex = digest.toHex().toUpper();
    BreachKey key{hex.left(PrefixLength), keyed(QByteArrayView(hex).sliced(PrefixLength))};
    for (QByteArray *plain : {&utf8, &digest, &hex})
        Memory::wipe(*plain);
    return key;
}

QUrl BreachCheck::defaultRangeUrl()
{
    return rangeUrlSetting();
}

void BreachCheck::setDefaultRangeUrl(const QUrl &url)
{
    rangeUrlSetting() = url;
}

void BreachCheck::check(const QList<QByteArray> &prefixes)
{
    for (const QByteArray &prefix : prefixes) {
        if (prefix.size() != PrefixLength)
            continue;
        // Passwords sharing a prefix cost one request. A prefix whose request failed is in neither
        // set, so a later check() asks for it again.
        if (m_answers.contains(prefix) || m_asked.contains(prefix))
            continue;
        m_asked.insert(prefix);
        m_queue << prefix;
    }
    startNext();
}

std::optional<int> BreachCheck::count(const BreachKey &key) const
{
    const auto range = m_answers.constFind(key.prefix);
    // No range stored means "not known yet", which must stay distinct from the 0 of an answered
    // range without this suffix.
    if (range == m_answers.cend())
        return std::nullopt;
    return range->value(key.keyedSuffix, 0);
}

void BreachCheck::startNext()
{
    while (m_inFlight < MaxInFlight && !m_queue.isEmpty()) {
        const QByteArray prefix = m_queue.takeFirst();
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QUrl url = m_rangeUrl;
        url.setPath(url.path() + QLatin1Char('/') + QString::fromLatin1(prefix));
        QNetworkRequest request(url);
        request.setRawHeader("Add-Padding", "true");
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("Ostrel-Password-Manager-Cloud/%1")
                              .arg(QCoreApplication::applicationVersion().isEmpty()
                                       ? QStringLiteral("0.1")
                                       : QCoreApplication::applicationVersion()));
        QNetworkReply *reply = m_network->get(request);
        ++m_inFlight;
        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        // Shared by the handlers below and set before abort(), since abort() itself leads to
        // finished(), where the reason is read.
        auto cut = std::make_shared<Cut>(Cut::None);
        connect(timer, &QTimer::timeout, reply, [reply, cut] {
            *cut = Cut::TimedOut;
            reply->abort();
        });
        timer->start(m_timeout);
        connect(reply, &QNetworkReply::downloadProgress, reply,
                [reply, cut](qint64 received, qint64 total) {
                    // `total` is -1 while the size is unknown, so then only the received bytes
                    // count.
                    if (received > MaxReplyBytes || total > MaxReplyBytes) {
                        *cut = Cut::TooLarge;
                        reply->abort();
                    }
                });
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, prefix, cut] { finish(reply, prefix, *cut); });
    }
}

void BreachCheck::finish(QNetworkReply *reply, const QByteArray &prefix, Cut cut)
{
    reply->deleteLater();
    // The slot is given back before startNext() runs below; otherwise the queue would stall once
    // MaxInFlight requests had ended.
    --m_inFlight;
    m_asked.remove(prefix);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // What arrived before the progress was told, too.
    const QByteArray body = cut == Cut::None ? reply->read(MaxReplyBytes + 1) : QByteArray();
    // The order matters: an aborted reply also carries an error, and so does a 429, so the
    // specific reasons are tested before reply->error(). Status 0 means no HTTP answer came, which
    // is left to errorString().
    if (cut == Cut::TimedOut) {
        fail(QStringLiteral("no answer within %1 s")
                 .arg(std::chrono::duration<double>(m_timeout).count()));
    } else if (cut == Cut::TooLarge || body.size() > MaxReplyBytes) {
        fail(QStringLiteral("the answer was larger than %1 MB").arg(MaxReplyBytes >> 20));
    } else if (status == 429) {
        fail(QStringLiteral("too many requests, try again later"));
    } else if (status != 0 && status != 200) {
        fail(QStringLiteral("the service answered %1").arg(status));
    } else if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
    } else {
        m_answers.insert(prefix, parseRange(body, m_keyed));
        emit answered(prefix);
    }
    startNext();
}

void BreachCheck::fail(const QString &why)
{
    // Later failures stay silent, but the queue still runs on, as finish() calls startNext()
    // either way.
    if (m_failureTold)
        return;
    m_failureTold = true;
    emit failed(QStringLiteral("Breach check unavailable: ") + why);
}
