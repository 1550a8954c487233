// Which entries a page gets: the public suffix list (Debian's copy, and a small list of the
// rule kinds) and the matching of a page's origin to entries' addresses.

#include "browser_protocol/login_match.h"

#include <QTest>

namespace {

// Only the id, name and address matter to the matching; the user name is the same for all, and the
// password follows from the id.
PasswordEntry entry(const QString &id, const QString &name, const QString &address)
{
    return PasswordEntry(id, name, address, QStringLiteral("ada@example.com"), {}, {},
                         QStringLiteral("pw-") + id, false, {});
}

} // namespace

// The tests go from the bottom up: first the suffix list, then the parsing of a page's origin,
// then the matcher that uses both. A failure in the first group usually explains those further
// down.
class TestLoginMatch : public QObject
{
    Q_OBJECT

private slots:
    void registrableDomain_data();
    void registrableDomain();
    void ruleKinds_data();
    void ruleKinds();
    void noListMeansTheHostAlone();
    void pageOrigins_data();
    void pageOrigins();
    void fit_data();
    void fit();
    void bestFirst();
    void plainHttpAllowance_data();
    void plainHttpAllowance();
};

// These rows are checked against the installed list. The registrable domain is the public suffix
// and one label more: for accounts.example.com the suffix is com, which gives example.com. An
// empty result means that there is none.
void TestLoginMatch::registrableDomain_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("domain");

    QTest::newRow("under .com") << "accounts.example.com"
                                << "example.com";
    QTest::newRow("the domain itself") << "example.com"
                                       << "example.com";
    // The suffix co.uk has two labels, so the domain has three. Counting labels from the end would
    // not do.
    QTest::newRow("under .co.uk") << "accounts.example.co.uk"
                                  << "example.co.uk";
    // No label is left in front of the suffix, so nothing can be registered here.
    QTest::newRow("a public suffix") << "co.uk"
                                     << "";
    // The list's private part counts as well, so each user's name under such a suffix is a domain
    // of its own.
    QTest::newRow("a private suffix (github.io)") << "ada.github.io"
                                                  << "ada.github.io";
    // The host is put in lower case and loses its final dot before the rules are applied.
    QTest::newRow("upper case and a final dot") << "WWW.Example.COM."
                                                << "example.com";
    // The answer comes in the ASCII form, so that both spellings of a name compare equal.
    QTest::newRow("an internationalised name") << "www.bücher.de"
                                               << "xn--bcher-kva.de";
    // The dots in an IP address do not separate labels, and without this case its last numbers
    // would pass for a domain.
    QTest::newRow("an IPv4 address") << "127.0.0.1"
                                     << "";
    QTest::newRow("an IPv6 address") << "::1"
                                     << "";
    QTest::newRow("no dot") << "localhost"
                            << "";
    // No rule names this top level, so its last label counts as the suffix and one more makes
    // b.example.
    QTest::newRow("an unlisted top-level name") << "a.b.example"
                                                << "b.example";
}

void TestLoginMatch::registrableDomain()
{
    QFETCH(QString, host);
    QFETCH(QString, domain);
    const PublicSuffixList &list = PublicSuffixList::system();
    // Checked first, since an empty list would make most rows fail without showing why.
    QVERIFY2(!list.isEmpty(), "the publicsuffix package is not installed");
    QCOMPARE(list.registrableDomain(host), domain);
}

// The three kinds of rule, as the list's own tests name them.
void TestLoginMatch::ruleKinds_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("domain");

    QTest::newRow("a plain rule") << "b.example.jp"
                                  << "example.jp";
    // The rule *.kobe.jp makes c.kobe.jp a suffix, so the domain needs one label more.
    QTest::newRow("a wildcard") << "www.c.kobe.jp"
                                << "www.c.kobe.jp";
    QTest::newRow("the wildcard's suffix itself") << "c.kobe.jp"
                                                  << "";
    // The exception wins over the wildcard. For city.kobe.jp the suffix is only kobe.jp, so
    // city.kobe.jp is itself the domain.
    QTest::newRow("an exception") << "www.city.kobe.jp"
                                  << "city.kobe.jp";
    QTest::newRow("the exception itself") << "city.kobe.jp"
                                          << "city.kobe.jp";
    // The rule is b.test, read up to the first blank. If the trailing words were kept, no rule
    // would match and the answer would be b.test instead of a.b.test.
    QTest::newRow("a rule after a comment line") << "a.b.test"
                                                 << "a.b.test";
}

void TestLoginMatch::ruleKinds()
{
    QFETCH(QString, host);
    QFETCH(QString, domain);
    // The blank line and the comments carry no rule, and the marker of the private section is just
    // another comment.
    const PublicSuffixList list = PublicSuffixList::parse("// comment\n"
                                                          "jp\n"
                                                          "*.kobe.jp\n"
                                                          "!city.kobe.jp\n"
                                                          "\n"
                                                          "// ===BEGIN PRIVATE DOMAINS===\n"
                                                          "b.test  trailing words\n");
    QCOMPARE(list.registrableDomain(host), domain);
}

// Without a list (a missing file) only a page's own host gets its entries.
void TestLoginMatch::noListMeansTheHostAlone()
{
    // A file that cannot be read gives an empty list, not an error.
    const PublicSuffixList none = PublicSuffixList::fromFile(QStringLiteral("/nonexistent"));
    QVERIFY(none.isEmpty());
    QCOMPARE(none.registrableDomain(QStringLiteral("accounts.example.com")), QString());
    const LoginMatcher matcher(none);
    const PageOrigin page{QStringLiteral("https"), QStringLiteral("accounts.example.com")};
    // The same pair is Fit::Domain in fit_data, where the list is known. Without one the page's
    // domain cannot be told, so the match is dropped, not guessed.
    QCOMPARE(matcher.fit(entry("1", "A", "https://example.com"), page), LoginMatcher::Fit::None);
    QCOMPARE(matcher.fit(entry("1", "A", "https://accounts.example.com"), page),
             LoginMatcher::Fit::Host);
}

void TestLoginMatch::pageOrigins_data()
{
    // An empty scheme marks a row whose origin must not parse.
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");

    QTest::newRow("https") << "https://accounts.example.com"
                           << "https"
                           << "accounts.example.com";
    // The port is not kept in the host, which is why entries later match on any port.
    QTest::newRow("http with a port") << "http://127.0.0.1:8080"
                                      << "http"
                                      << "127.0.0.1";
    QTest::newRow("upper case") << "HTTPS://Example.COM"
                                << "https"
                                << "example.com";
    // Only http and https pages have an origin that entries can belong to.
    QTest::newRow("a file") << "file:///etc/passwd"
                            << ""
                            << "";
    QTest::newRow("an extension page") << "chrome-extension://abc"
                                       << ""
                                       << "";
    QTest::newRow("no host") << "https://"
                             << ""
                             << "";
    // A page must state its scheme. An entry's address need not, as the fit rows show.
    QTest::newRow("not a URL") << "example.com"
                               << ""
                               << "";
    // Browsers write the word null for a page without an origin of its own, such as a sandboxed
    // frame.
    QTest::newRow("the opaque origin") << "null"
                                       << ""
                                       << "";
}

void TestLoginMatch::pageOrigins()
{
    QFETCH(QString, origin);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    const std::optional<PageOrigin> page = PageOrigin::parse(origin);
    QCOMPARE(page.has_value(), !scheme.isEmpty());
    // Rows that must not parse have been settled by the comparison above and have nothing to read.
    if (page) {
        QCOMPARE(page->scheme, scheme);
        QCOMPARE(page->host, host);
    }
}

void TestLoginMatch::fit_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("page");
    QTest::addColumn<LoginMatcher::Fit>("fit");

    using Fit = LoginMatcher::Fit;
    // The path in the entry's address plays no part.
    QTest::newRow("the same host") << "https://accounts.example.com/login"
                                   << "https://accounts.example.com" << Fit::Host;
    // Fit::Domain means that the entry's host is the registrable domain of the page, not just that
    // both share one.
    QTest::newRow("the page's domain") << "https://example.com"
                                       << "https://accounts.example.com" << Fit::Domain;
    QTest::newRow("a domain under .co.uk") << "https://example.co.uk"
                                           << "https://accounts.example.co.uk" << Fit::Domain;
    // As text the page's host ends in example.com, but its domain is evil-example.com. Comparing
    // the ends of strings would let it through.
    QTest::newRow("a name that only ends the same") << "https://example.com"
                                                    << "https://evil-example.com" << Fit::None;
    // The domain here is evil.net, however the host begins.
    QTest::newRow("the suffix's other side") << "https://example.com"
                                             << "https://example.com.evil.net" << Fit::None;
    // Both hosts lie under example.com, but the entry names www and not the domain itself, so it
    // stays with its own host.
    QTest::newRow("a sibling host") << "https://www.example.com"
                                    << "https://accounts.example.com" << Fit::None;
    // The domain of the page is example.co.uk. An entry for the bare suffix would otherwise fit
    // every site under it.
    QTest::newRow("a public suffix as the address") << "https://co.uk"
                                                    << "https://example.co.uk" << Fit::None;
    QTest::newRow("another user's github.io") << "https://ada.github.io"
                                              << "https://eve.github.io" << Fit::None;
    QTest::newRow("no scheme counts as https") << "example.com"
                                               << "https://example.com" << Fit::Host;
    // The password would travel unencrypted, so an https entry stays off an http page unless an
    // allowance is given.
    QTest::newRow("an https entry on an http page") << "https://example.com"
                                                    << "http://example.com" << Fit::None;
    // A missing scheme counts as https here too, with the same result.
    QTest::newRow("no scheme on an http page") << "example.com"
                                               << "http://example.com" << Fit::None;
    // The ports differ, 8080 against 9000, and the host still fits.
    QTest::newRow("an http entry on an http page") << "http://127.0.0.1:8080/login"
                                                   << "http://127.0.0.1:9000" << Fit::Host;
    // The other direction is fine, since the page is better protected than the entry asks for.
    QTest::newRow("an http entry on an https page") << "http://example.com"
                                                    << "https://example.com" << Fit::Host;
    // IP addresses have no registrable domain, so only an identical host can fit.
    QTest::newRow("another IP address") << "http://127.0.0.1"
                                        << "http://127.0.0.2" << Fit::None;
    QTest::newRow("localhost is not 127.0.0.1") << "http://127.0.0.1"
                                                << "http://localhost" << Fit::None;
    // The entry's name becomes xn--bcher-kva.de before it is compared, which is the domain of the
    // page.
    QTest::newRow("an internationalised name") << "https://bücher.de"
                                               << "https://www.xn--bcher-kva.de" << Fit::Domain;
    QTest::newRow("no address") << ""
                                << "https://example.com" << Fit::None;
    QTest::newRow("an address of another scheme") << "ftp://example.com"
                                                  << "https://example.com" << Fit::None;
}

void TestLoginMatch::fit()
{
    QFETCH(QString, address);
    QFETCH(QString, page);
    QFETCH(LoginMatcher::Fit, fit);
    const std::optional<PageOrigin> origin = PageOrigin::parse(page);
    // Makes sure that an expected Fit::None comes from the matcher and not from a page that did
    // not parse.
    QVERIFY(origin);
    QCOMPARE(LoginMatcher().fit(entry("1", "Site", address), *origin), fit);
}

// The page's own host first, then the domain's entries, each by name; the others not at all.
void TestLoginMatch::bestFirst()
{
    // Entry 3 has the page's own host and comes first. 4, 1 and 5 fit by domain and follow as
    // alpha, beta, Plain; an order that minded case would put Plain before the other two. Entry 2
    // is left out.
    const QList<PasswordEntry> vault{
        entry("1", "beta", "https://example.com"),
        entry("2", "Other", "https://other.com"),
        entry("3", "Zeta", "https://accounts.example.com"),
        entry("4", "alpha", "example.com"),
        entry("5", "Plain", "http://example.com"),
    };
    QStringList ids;
    const PageOrigin page{QStringLiteral("https"), QStringLiteral("accounts.example.com")};
    for (const PasswordEntry &match : LoginMatcher().matches(vault, page))
        ids << match.id();
    // The extra brackets keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(ids, (QStringList{"3", "4", "1", "5"}));
}

void TestLoginMatch::plainHttpAllowance_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("page");
    // This is the answer the allowance gives for the entry, not the expected result.
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<LoginMatcher::Fit>("fit");

    using Fit = LoginMatcher::Fit;
    QTest::newRow("allowed, the same host") << "https://intranet.example.com"
                                            << "http://intranet.example.com" << true << Fit::Host;
    // The allowance lifts the rule about the scheme and keeps the kind of fit: the entry still
    // matches by domain, not by host.
    QTest::newRow("allowed, no scheme") << "example.com"
                                        << "http://login.example.com" << true << Fit::Domain;
    QTest::newRow("not allowed") << "https://intranet.example.com"
                                 << "http://intranet.example.com" << false << Fit::None;
    // The hosts are compared as before, so an allowance does not help an entry that belongs
    // elsewhere.
    QTest::newRow("allowed, but another host") << "https://example.com"
                                               << "http://evil-example.com" << true << Fit::None;
    QTest::newRow("allowed, and the page is https") << "https://example.com"
                                                    << "https://example.com" << true << Fit::Host;
}

// The person's allowance opens plain http pages to an https entry, and nothing else.
void TestLoginMatch::plainHttpAllowance()
{
    QFETCH(QString, address);
    QFETCH(QString, page);
    QFETCH(bool, allowed);
    QFETCH(LoginMatcher::Fit, fit);
    const std::optional<PageOrigin> origin = PageOrigin::parse(page);
    QVERIFY(origin);
    const PasswordEntry site = entry("1", "Site", address);
    // The matcher hands over the entry it is asking about, and the answer is tied to that id. The
    // lambda refers to locals, which outlive both calls below.
    const auto allowance = [&](const PasswordEntry &asked) {
        return asked.id() == site.id() && allowed;
    };
    QCOMPARE(LoginMatcher().fit(site, *origin, allowance), fit);
    // fit() and matches() must agree under the same allowance: an entry without a fit is not
    // listed, and one with any fit is.
    QCOMPARE(LoginMatcher().matches({site}, *origin, allowance).size(),
             fit == LoginMatcher::Fit::None ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestLoginMatch)
#include "test_login_match.moc"
