#pragma once

#include "browser_protocol/public_suffix_list.h"
#include "models/password_entry.h"

#include <QList>
#include <QString>
#include <optional>

// The origin of the page a login is asked for, as the extension tells it
// ("https://accounts.example.com"): only http and https pages are served.
struct PageOrigin
{
    QString scheme; // "http" or "https"
    QString host;   // as PublicSuffixList::normalizedHost gives it

    static std::optional<PageOrigin> parse(const QString &origin);
};

// Which entries a page may be given: those whose address names the page's own host or the
// domain it belongs to (by the public suffix list), so that accounts.example.co.uk gets an entry
// for example.co.uk, and evil-example.com nothing of example.com. A page served over plain http
// never gets an entry saved for https (an address without a scheme counts as https).
class LoginMatcher
{
public:
    enum class Fit
    {
        None,
        Domain, // the entry names the domain the page's host belongs to
        Host,   // the entry names the page's host
    };

    explicit LoginMatcher(const PublicSuffixList &suffixes = PublicSuffixList::system());

    Fit fit(const PasswordEntry &entry, const PageOrigin &page) const;
    // The entries that fit, those of the page's own host first, then by site name.
    QList<PasswordEntry> matches(const QList<PasswordEntry> &entries, const PageOrigin &page) const;

private:
    const PublicSuffixList &m_suffixes;
};
