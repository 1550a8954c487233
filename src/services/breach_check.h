#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Have I Been Pwned's range query, by k-anonymity: of a password's SHA-1 only the first five
// hex characters leave the machine; the service answers with every known suffix under that
// prefix and its count, padded with suffixes of count 0. Answers are kept in memory per prefix
// for this object's life; nothing is written anywhere. Only what check() is given is asked:
// an object that is never asked sends nothing.
class BreachCheck : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds DefaultTimeout{10};
    // Requests under way at once; the rest wait their turn (and their timeout starts then).
    static constexpr int MaxInFlight = 4;
    // A range is some 30 kB, padded ones under 40 kB: a longer reply is not the service's, and
    // is dropped as it arrives rather than kept whole in memory.
    static constexpr qint64 MaxReplyBytes = 2 * 1024 * 1024;

    explicit BreachCheck(QObject *parent = nullptr);
    ~BreachCheck() override;

    // Where the range queries go: the build's setting (OSTREL_BREACH_RANGE_URL), or what a test
    // set for the objects made after it.
    static QUrl defaultRangeUrl();
    static void setDefaultRangeUrl(const QUrl &url); // tests only
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Asks for the prefixes of these SHA-1s (40 hex characters, upper case) not known yet;
    // `answered` follows for each prefix, or `failed` once for the session.
    void check(const QList<QByteArray> &sha1s);
    // The count known for this SHA-1: 0 when its prefix was answered without it; none while
    // its prefix is unknown.
    std::optional<int> count(const QByteArray &sha1) const;

signals:
    void answered(const QByteArray &prefix);
    // The first failure of the session only, as a quiet note: "Breach check unavailable: ...".
    void failed(const QString &note);

private:
    // Why a request was ended before its reply was whole.
    enum class Cut
    {
        None,
        TimedOut,
        TooLarge,
    };
    void startNext();
    void finish(QNetworkReply *reply, const QByteArray &prefix, Cut cut);
    void fail(const QString &why);

    QNetworkAccessManager *m_network = nullptr;
    const QUrl m_rangeUrl;
    std::chrono::milliseconds m_timeout = DefaultTimeout;
    QHash<QByteArray, QHash<QByteArray, int>> m_answers; // prefix -> suffix -> count
    QList<QByteArray> m_queue;
    QSet<QByteArray> m_asked; // queued or under way
    int m_inFlight = 0;
    bool m_failureTold = false;
};
