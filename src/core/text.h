#pragma once

#include <QString>
#include <QUrl>

namespace Text {

// Removes leading and trailing white space: Unicode's White_Space characters and U+FEFF (a
// byte-order mark pasted from another program). Inner white space and line breaks stay.
QString trimmed(const QString &text);

// The first user-perceived character of the text, upper-cased with the language-independent
// rule; "?" for the empty text. A surrogate pair or a base letter with its combining marks is
// never split.
QString initial(const QString &text);

// A site's address as typed, read as a URL: trimmed, and taken as https where it names no
// scheme ("example.com/login"). Empty (invalid) for an empty address.
QUrl webAddress(const QString &address);

// The host of a web address as typed ("https://Login.Example.com/x", "example.com"),
// lower-cased; empty when there is none.
QString hostOf(const QString &address);

// Whether the text reads as an e-mail address: one "@" with something before it, no white
// space, and a dot after it with something on either side. In one pass, whatever the text.
bool isEmailAddress(const QString &text);

} // namespace Text
