#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>

// The Public Suffix List (publicsuffix.org): the names under which anyone may register a
// domain ("com", "co.uk", "github.io"), and so where one owner's part of a host name begins.
class PublicSuffixList
{
public:
    // Debian's copy, /usr/share/publicsuffix/public_suffix_list.dat (the publicsuffix package);
    // on Windows and macOS, which keep none, the copy built into the program.
    static const QString SystemPath;

    // The rules in the list's text format; comments and blank lines are skipped.
    static PublicSuffixList parse(QByteArrayView text);
    // The list in the file at `path`; an empty list when it cannot be read.
    static PublicSuffixList fromFile(const QString &path);
    // The system's list, read once.
    static const PublicSuffixList &system();

    bool isEmpty() const { return m_rules.isEmpty() && m_wildcards.isEmpty(); }

    // The part of `host` one owner registered: its public suffix and one label more
    // ("example.co.uk" for "accounts.example.co.uk"). Empty for a host that is a public suffix
    // itself, an IP address, a name without a dot, or when the list is empty.
    QString registrableDomain(const QString &host) const;

    // `host` as compared: lower case, ASCII (an internationalised name in its xn-- form),
    // without a final dot; empty when it is not a host name.
    static QString normalizedHost(const QString &host);

private:
    QSet<QString> m_rules;      // "co.uk"
    QSet<QString> m_wildcards;  // "ck" for "*.ck"
    QSet<QString> m_exceptions; // "www.ck" for "!www.ck"
};
