/*
 * Decides which saved entries fit the page that asks for a login. The page's origin and the
 * entry's address both go through originOf(), so they are compared in the same normalized form.
 * fit() grades one entry, and matches() filters and sorts a list by that grade. The matcher keeps
 * a reference to the suffix list, which must outlive it.
 */
#include "browser_protocol/login_match.h"

#include "core/text.h"

#include <QUrl>
#include <algorithm>

namespace {

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

std::optional<PageOrigin> originOf(const QUrl &url)
{
    if (!url.isValid())
        return std::nullopt;
    // Only scheme and host are kept, so a port or path plays no part in matching.
    PageOrigin origin{url.scheme().toLower(), PublicSuffixList::normalizedHost(url.host())};
    if (!isWebScheme(origin.scheme) || origin.host.isEmpty())
        return std::nullopt;
    return origin;
}

// Where an entry's address points; an address typed without a scheme is taken as https.
std::optional<PageOrigin> addressOf(const PasswordEntry &entry)
{
    return originOf(Text::webAddress(entry.siteAddress()));
}

} // namespace

std::optional<PageOrigin> PageOrigin::parse(const QString &origin)
{
    return originOf(QUrl(origin, QUrl::StrictMode));
}

LoginMatcher::LoginMatcher(const PublicSuffixList &suffixes) : m_suffixes(suffixes) {}

LoginMatcher::Fit LoginMatcher::fit(const PasswordEntry &entry, const PageOrigin &page,
                                    const PlainHttpAllowed &plainHttpAllowed) const
{
    const std::optional<PageOrigin> address = addressOf(entry);
    if (!address)
        return Fit::None;
    // What was saved for an encrypted page is not sent to one that is not, unless the person
    // said so for this entry.
    if (address->scheme == QLatin1String("https") && page.scheme != QLatin1String("https") &&
        !(plainHttpAllowed && plainHttpAllowed(entry)))
        return Fit::None;
    if (address->host == page.host)
        return Fit::Host;
    // The match goes upwards only. For a page on login.example.com, an entry for example.com gives
    // Domain but one for mail.example.com gives None, and a page on example.com gets nothing saved
    // for login.example.com.
    const QString domain = m_suffixes.registrableDomain(page.host);
    return !domain.isEmpty() && address->host == domain ? Fit::Domain : Fit::None;
}

QList<PasswordEntry> LoginMatcher::matches(const QList<PasswordEntry> &entries,
                                           const PageOrigin &page,
                                           const PlainHttpAllowed &plainHttpAllowed) const
{
    // Pointers into `entries`, which stays unchanged during the call, so sorting moves no entries.
    QList<std::pair<Fit, const PasswordEntry *>> fitting;
    for (const PasswordEntry &entry : entries) {
        const Fit how = fit(entry, page, plainHttpAllowed);
        if (how != Fit::None)
            fitting.append({how, &entry});
    }
    std::stable_sort(fitting.begin(), fitting.end(), [](const auto &a, const auto &b) {
        // Relies on the order of the enum, None < Domain < Host: reordering it would change the
        // ranking. Entries equal in grade and name keep their order from `entries`, as the sort is
        // stable.
        if (a.first != b.first)
            return a.first > b.first;
        return a.second->siteName().compare(b.second->siteName(), Qt::CaseInsensitive) < 0;
    });
    QList<PasswordEntry> result;
    result.reserve(fitting.size());
    for (const auto &[how, entry] : fitting)
        result.append(*entry);
    return result;
}
