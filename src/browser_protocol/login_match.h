#pragma once

#include "browser_protocol/public_suffix_list.h"
#include "models/password_entry.h"

#include <QList>
#include <QString>
#include <functional>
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
// gets an entry saved for https (an address without a scheme counts as https) only where the
// person allowed that for the entry.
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

    // Whether plain http pages may be given the entry although its address is https.
    using PlainHttpAllowed = std::function<bool(const PasswordEntry &)>;

    Fit fit(const PasswordEntry &entry, const PageOrigin &page,
            const PlainHttpAllowed &plainHttpAllowed = {}) const;
    // The entries that fit, those of the page's own host first, then by site name.
    QList<PasswordEntry> matches(const QList<PasswordEntry> &entries, const PageOrigin &page,
                                 const PlainHttpAllowed &plainHttpAllowed = {}) const;

private:
    const PublicSuffixList &m_suffixes;
};
