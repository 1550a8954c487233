#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// A password as the breach check knows it: the first five hex characters of its SHA-1 (upper
// case), the only part that is sent, and the other 35 keyed under a key of the session. A dump
// of memory shows no hash that could be looked up elsewhere.
struct BreachKey
{
    QByteArray prefix;
    QByteArray keyedSuffix;

    bool isEmpty() const { return prefix.isEmpty(); }
    bool operator==(const BreachKey &) const = default;
};

// Have I Been Pwned's range query, by k-anonymity: of a password's SHA-1 only the first five
// hex characters leave the machine; the service answers with every known suffix under that
// prefix and its count, padded with suffixes of count 0. Answers are kept in memory per prefix
// for this object's life, their suffixes keyed as the passwords' are; nothing is written
// anywhere. Only what check() is given is asked: an object that is never asked sends nothing.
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

    // The session's keyed hash of a suffix (35 upper-case hex characters).
    using SuffixKeyer = std::function<QByteArray(QByteArrayView suffix)>;
    explicit BreachCheck(SuffixKeyer keyed, QObject *parent = nullptr);
    ~BreachCheck() override;

    // The password's key under `keyed`; empty for an empty password. Its SHA-1 in plain is
    // wiped once the key is made.
    static BreachKey keyOf(const QString &password, const SuffixKeyer &keyed);

    // Where the range queries go: the build's setting (OSTREL_BREACH_RANGE_URL), or what a test
    // set for the objects made after it.
    static QUrl defaultRangeUrl();
    static void setDefaultRangeUrl(const QUrl &url); // tests only
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Asks for these prefixes (5 hex characters, upper case) where not known yet; `answered`
    // follows for each prefix, or `failed` once for the session.
    void check(const QList<QByteArray> &prefixes);
    // The count known for this password: 0 when its prefix was answered without it; none while
    // its prefix is unknown.
    std::optional<int> count(const BreachKey &key) const;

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

    const SuffixKeyer m_keyed;
    QNetworkAccessManager *m_network = nullptr;
    const QUrl m_rangeUrl;
    std::chrono::milliseconds m_timeout = DefaultTimeout;
    QHash<QByteArray, QHash<QByteArray, int>> m_answers; // prefix -> keyed suffix -> count
    QList<QByteArray> m_queue;
    QSet<QByteArray> m_asked; // queued or under way
    int m_inFlight = 0;
    bool m_failureTold = false;
};
