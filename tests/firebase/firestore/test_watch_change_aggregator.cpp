// What the client makes of Listen responses, fed synthetic ones: when changes count, which
// targets a consistent point reports, resume tokens and existence filters.

#include "firebase/firestore/watch_change_aggregator.h"
#include "listen_responses.h"

#include <QTest>

namespace v1 = google::firestore::v1;
using ListenResponses::consistentAt;
using ListenResponses::documentDelete;
using ListenResponses::documentRemove;
using ListenResponses::existenceFilter;
using ListenResponses::targetChange;

namespace {

// The tests drive a WatchChangeAggregator with hand-built responses and compare what comes out as
// short strings, which describe() and idsOf() render. sequences() runs table rows through feed()
// and judges the last outcome alone; the tests after it mostly use settle() to reach a known
// consistent point and then disturb it. Within a test the order matters: addTarget() comes first,
// then the ADD answer, documents, CURRENT, and a consistent point with a newer read time. The last
// test needs no aggregator: it checks the order of DocumentKey against that of UTF-8 bytes.
const DatabaseId Database{QStringLiteral("p")};

// documentChange() builds its names here too, so a delete or remove made with nameOf("b") hits the
// document that documentChange("b", ...) put in.
std::string nameOf(const QString &id)
{
    return Database.documentName("users/u/passwords/" + id).toStdString();
}

// A change of document `id` whose field "user" holds `user`.
v1::ListenResponse documentChange(const QString &id, const QString &user, QList<int> targets,
                                  QList<int> removedFrom = {})
{
    // `targets` hold the document after the change, `removedFrom` have lost it. With {} and {2}
    // the document leaves target 2 without being deleted.
    return ListenResponses::documentChange(nameOf(id), targets, removedFrom,
                                           {{QStringLiteral("user"), user}});
}

// Keeps the iteration order of the map, so the expected strings check the order of documents as
// well as their content. A path ending in "/a" with user "x" becomes "a=x".
QString idsOf(const DocumentMap &documents)
{
    QStringList ids;
    for (const RemoteDocument &document : documents)
        ids << document.path.section('/', -1) + '=' + document.data.value("user").toString();
    return ids.join(' ');
}

// "2:[a=x b=y] 4:[]": the targets an event reports, with their documents.
QString describe(const std::optional<RemoteEvent> &event)
{
    // Kept apart from an event that lists no targets, which would give an empty string.
    if (!event)
        return QStringLiteral("<no event>");
    QStringList targets;
    for (const TargetSnapshot &target : event->targets)
        targets << QStringLiteral("%1:[%2]").arg(target.targetId).arg(idsOf(target.documents));
    return targets.join(' ');
}

// Feeds the responses in order; the last outcome.
WatchChangeAggregator::Outcome feed(WatchChangeAggregator &aggregator,
                                    const QList<v1::ListenResponse> &responses)
{
    // Outcomes before the last are dropped, so an event raised midway goes unseen here. An empty
    // list gives a default Outcome.
    WatchChangeAggregator::Outcome last;
    for (const v1::ListenResponse &response : responses)
        last = aggregator.handle(response);
    return last;
}

// A target added and brought to a consistent point holding `ids`.
void settle(WatchChangeAggregator &aggregator, int target, QStringList ids, qint64 at)
{
    // The aggregator must know the target before the ADD answer arrives, and documents count only
    // after that answer.
    aggregator.addTarget(target);
    aggregator.handle(targetChange(v1::TargetChange::ADD, {target}));
    for (const QString &id : ids)
        aggregator.handle(documentChange(id, "v1", {target}));
    // The token is derived from the read time: settling at 1 leaves "token-1", which the tests
    // below expect from resumeToken().
    aggregator.handle(
        targetChange(v1::TargetChange::CURRENT, {target}, "token-" + std::to_string(at)));
    // Makes the documents and the token count. A second settle() on the same aggregator needs a
    // larger `at`, since an older read time is no new point.
    aggregator.handle(consistentAt(at));
}

} // namespace

// Qt Test runs the private slots as tests, except sequences_data(), which it calls for the rows of
// sequences(). Each test builds its own aggregator, so none depends on another having run.
class TestWatchChangeAggregator : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
    void resumeTokenAdvancesOnlyAtConsistentPoints();
    void closedStreamDropsWhatWasNotConsistent();
    void countMismatchStartsTheTargetAfresh();
    void matchingCountChangesNothing();
    void refusedTargetIsReported();
    void keysCompareAsUtf8();
};

void TestWatchChangeAggregator::sequences_data()
{
    using TC = v1::TargetChange;
    QTest::addColumn<QList<v1::ListenResponse>>("responses");
    QTest::addColumn<QString>("event"); // what the last response raises

    QTest::newRow("empty target becomes current")
        << QList{targetChange(TC::ADD, {2}), targetChange(TC::CURRENT, {2}), consistentAt(1)}
        << "2:[]";
    // The target is current and holds a document, but no response with a read time for the whole
    // stream follows, so nothing is raised.
    QTest::newRow("nothing before the consistent point")
        << QList{targetChange(TC::ADD, {2}), documentChange("a", "x", {2}),
                 targetChange(TC::CURRENT, {2})}
        << "<no event>";
    QTest::newRow("documents in name order")
        << QList{targetChange(TC::ADD, {2}), documentChange("b", "x", {2}),
                 documentChange("a", "y", {2}), targetChange(TC::CURRENT, {2}), consistentAt(1)}
        << "2:[a=y b=x]";
    // If the early change counted, this would read "2:[a=x]".
    QTest::newRow("changes before the ADD answer belong to an earlier target")
        << QList{documentChange("a", "x", {2}), targetChange(TC::ADD, {2}),
                 targetChange(TC::CURRENT, {2}), consistentAt(1)}
        << "2:[]";
    // Both targets receive the document, but only 4 gets CURRENT; 2 stays out of the event
    // although its ADD was answered.
    QTest::newRow("a target not yet current is left out")
        << QList{targetChange(TC::ADD, {2, 4}), documentChange("a", "x", {2, 4}),
                 targetChange(TC::CURRENT, {4}), consistentAt(1)}
        << "4:[a=x]";
    QTest::newRow("CURRENT without ids is for all")
        << QList{targetChange(TC::ADD, {2, 4}), targetChange(TC::CURRENT), consistentAt(1)}
        << "2:[] 4:[]";
    // Differs from the first row only in the id added to the last response, which turns "2:[]"
    // into no event.
    QTest::newRow("NO_CHANGE naming targets is no consistent point")
        << QList{targetChange(TC::ADD, {2}), targetChange(TC::CURRENT, {2}),
                 [] {
                     v1::ListenResponse r = consistentAt(1);
                     r.mutable_target_change()->add_target_ids(2);
                     return r;
                 }()}
        << "<no event>";
    // Four documents, one fate each: a is replaced, b deleted, c removed, and d leaves through the
    // list of targets it was removed from. Only a remains, with its new value.
    QTest::newRow("replace, delete, remove") << QList{targetChange(TC::ADD, {2}),
                                                      documentChange("a", "x", {2}),
                                                      documentChange("b", "x", {2}),
                                                      documentChange("c", "x", {2}),
                                                      documentChange("d", "x", {2}),
                                                      documentChange("a", "new", {2}),
                                                      documentDelete(nameOf("b"), {2}),
                                                      documentRemove(nameOf("c"), {2}),
                                                      documentChange("d", "x", {}, {2}),
                                                      targetChange(TC::CURRENT, {2}),
                                                      consistentAt(1)}
                                             << "2:[a=new]";
    // Target 4 never held the document, so the delete has no effect there, and it must not reach
    // the copy in 2.
    QTest::newRow("a change for one target leaves the other alone")
        << QList{targetChange(TC::ADD, {2, 4}), documentChange("a", "x", {2}),
                 documentDelete(nameOf("a"), {4}), targetChange(TC::CURRENT), consistentAt(1)}
        << "2:[a=x] 4:[]";
    // a is not sent again after the RESET and so is gone; b comes back with its new value.
    QTest::newRow("RESET starts the set anew")
        << QList{targetChange(TC::ADD, {2}),     documentChange("a", "x", {2}),
                 documentChange("b", "x", {2}),  targetChange(TC::CURRENT, {2}),
                 targetChange(TC::RESET, {2}),   documentChange("b", "y", {2}),
                 targetChange(TC::CURRENT, {2}), consistentAt(1)}
        << "2:[b=y]";
    // UTF-16 units would put 😀 (a surrogate pair) before ｚ (U+FF5A).
    QTest::newRow("documents in UTF-8 order") << QList{targetChange(TC::ADD, {2}),
                                                       documentChange("😀", "x", {2}),
                                                       documentChange("ｚ", "x", {2}),
                                                       documentChange("🔑", "x", {2}),
                                                       documentChange("a", "x", {2}),
                                                       documentChange("😀", "new", {2}),
                                                       documentDelete(nameOf("🔑"), {2}),
                                                       targetChange(TC::CURRENT, {2}),
                                                       consistentAt(1)}
                                              << "2:[a=x ｚ=x 😀=new]";
    // The event at read time 5 is passed over by feed(); the change of a that follows is not
    // reported at 4.
    QTest::newRow("an older read time is no new point")
        << QList{targetChange(TC::ADD, {2}), targetChange(TC::CURRENT, {2}), consistentAt(5),
                 documentChange("a", "x", {2}), consistentAt(4)}
        << "<no event>";
}

void TestWatchChangeAggregator::sequences()
{
    QFETCH(QList<v1::ListenResponse>, responses);
    QFETCH(QString, event);
    // A fresh aggregator per row, so read times can start at 1 again.
    WatchChangeAggregator aggregator(Database);
    // Both targets are added for every row. Where a row never answers for 4, it stays out of the
    // expected event.
    aggregator.addTarget(2);
    aggregator.addTarget(4);
    QCOMPARE(describe(feed(aggregator, responses).event), event);
}

void TestWatchChangeAggregator::resumeTokenAdvancesOnlyAtConsistentPoints()
{
    using TC = v1::TargetChange;
    WatchChangeAggregator aggregator(Database);
    settle(aggregator, 2, {"a"}, 1);
    QCOMPARE(aggregator.resumeToken(2), QByteArray("token-1"));

    // The response names a target, so its token has to wait. Until a consistent point,
    // resumeToken() keeps the one that matches the documents already reported.
    aggregator.handle(targetChange(TC::NO_CHANGE, {2}, "token-2"));
    QCOMPARE(aggregator.resumeToken(2), QByteArray("token-1"));
    // A token without ids is for every target.
    aggregator.handle(consistentAt(2, "token-3"));
    // token-3 has replaced the waiting token-2, which never becomes visible.
    QCOMPARE(aggregator.resumeToken(2), QByteArray("token-3"));
}

void TestWatchChangeAggregator::closedStreamDropsWhatWasNotConsistent()
{
    using TC = v1::TargetChange;
    WatchChangeAggregator aggregator(Database);
    settle(aggregator, 2, {"a"}, 1);
    // This change and token-2 are both still waiting when the stream closes. They must go
    // together: keeping the token without b would make the service skip b on resuming.
    aggregator.handle(documentChange("b", "x", {2}));
    aggregator.handle(targetChange(TC::NO_CHANGE, {2}, "token-2"));

    aggregator.streamClosed();
    // The target keeps its documents but has to receive CURRENT again before an event lists it.
    QVERIFY(!aggregator.isCurrent(2));
    QCOMPARE(aggregator.resumeToken(2), QByteArray("token-1"));
    QCOMPARE(idsOf(aggregator.documents(2)), QStringLiteral("a=v1"));

    // Resumed: the service sends what changed since token-1.
    aggregator.addTarget(2, aggregator.resumeToken(2));
    // Only c is sent, yet a is reported too: a resumed target builds on the documents it kept. b
    // is missing because it was dropped and not sent again.
    const auto outcome =
        feed(aggregator, {targetChange(TC::ADD, {2}), documentChange("c", "x", {2}),
                          targetChange(TC::CURRENT, {2}), consistentAt(3)});
    QCOMPARE(describe(outcome.event), QStringLiteral("2:[a=v1 c=x]"));
}

void TestWatchChangeAggregator::countMismatchStartsTheTargetAfresh()
{
    using TC = v1::TargetChange;
    WatchChangeAggregator aggregator(Database);
    settle(aggregator, 2, {"a", "b"}, 1);
    // Has no part in the mismatch. Its documents do not change again, yet both events below list
    // it, since an event reports current targets whether or not they changed.
    settle(aggregator, 4, {"c"}, 2);

    // b was deleted while the client was away, and the resumed stream did not say so.
    const auto outcome = aggregator.handle(existenceFilter(2, 1));
    // The target holds a and b, two documents, while the filter counts one.
    QCOMPARE(outcome.relisten, QList<int>{2});
    QVERIFY(aggregator.resumeToken(2).isEmpty()); // re-added without it
    QVERIFY(!aggregator.isCurrent(2));
    // The outcome only names the target; the caller has to add it again. Without a token the
    // service sends the whole set, so a arrives once more below.
    aggregator.addTarget(2);

    // Until the REMOVE and the ADD are answered, nothing counts for it.
    QCOMPARE(describe(feed(aggregator, {documentChange("x", "old", {2}),
                                        targetChange(TC::REMOVE, {2}), consistentAt(3)})
                          .event),
             QStringLiteral("4:[c=v1]"));
    // The set starts empty at this ADD: b is gone because it is not sent, and x because it came
    // before the REMOVE was answered.
    QCOMPARE(describe(feed(aggregator, {targetChange(TC::ADD, {2}), documentChange("a", "v1", {2}),
                                        targetChange(TC::CURRENT, {2}), consistentAt(4)})
                          .event),
             QStringLiteral("2:[a=v1] 4:[c=v1]"));
}

void TestWatchChangeAggregator::matchingCountChangesNothing()
{
    WatchChangeAggregator aggregator(Database);
    settle(aggregator, 2, {"a", "b"}, 1);
    // Brings the count from 2 to 1 before any consistent point. Compared with the last reported
    // set, the filter below would look like a mismatch and cause a needless new listen.
    aggregator.handle(documentDelete(nameOf("b"), {2}));
    // The count includes changes not yet at a consistent point.
    QVERIFY(aggregator.handle(existenceFilter(2, 1)).relisten.isEmpty());
    QCOMPARE(aggregator.resumeToken(2), QByteArray("token-1"));
    // The delete itself becomes visible only now.
    QCOMPARE(describe(aggregator.handle(consistentAt(2)).event), QStringLiteral("2:[a=v1]"));
}

void TestWatchChangeAggregator::refusedTargetIsReported()
{
    WatchChangeAggregator aggregator(Database);
    settle(aggregator, 2, {"a"}, 1);
    aggregator.addTarget(4);
    // The refusal comes instead of an ADD answer. Its cause sets it apart from the plain REMOVE in
    // the mismatch test, which answers the client's own request.
    v1::ListenResponse refusal = targetChange(v1::TargetChange::REMOVE, {4});
    // Appears as "permission-denied" in the message expected below.
    refusal.mutable_target_change()->mutable_cause()->set_code(7);
    refusal.mutable_target_change()->mutable_cause()->set_message(
        "Missing or insufficient permissions.");

    const auto outcome = aggregator.handle(refusal);
    QCOMPARE(outcome.rejected.size(), 1);
    QCOMPARE(outcome.rejected[0].targetId, 4);
    QCOMPARE(outcome.rejected[0].error.message(),
             QStringLiteral("[firestore/permission-denied] Missing or insufficient permissions."));
    // A refused target is forgotten, while target 2 on the same stream goes on being reported.
    QVERIFY(!aggregator.hasTarget(4));
    QCOMPARE(describe(aggregator.handle(consistentAt(2)).event), QStringLiteral("2:[a=v1]"));
}

// Plain UTF-16 comparison differs from byte order where surrogate pairs meet units above them:
// U+10000 is D800 DC00 and sorts before FFFF by units, but its UTF-8 form F0 90 80 80 sorts after
// EF BF BF. DocumentKey has to follow the bytes.
void TestWatchChangeAggregator::keysCompareAsUtf8()
{
    // Each unit spelled out (hex escapes), so that lone surrogates can be written.
    const QList<QStringView> tails = {
        u"", u"a", u"ab", u"b", u"?", u"?a", u"\x00E9", u"\x07FF", u"\x0800", u"\xD7FF", u"\xE000",
        u"\xFF5A", u"\xFFFD", u"\xFFFF", u"\xD800\xDC00", u"\xD83D\xDE00", u"\xD83D\xDE00\x0061",
        u"\xD83D\xDE01", u"\xDBFF\xDFFF",
        // Lone surrogates, and pairs next to them.
        u"\xD83D", u"\xDE00", u"\xD83D\x0061", u"a\xDE00", u"\xD83D\xD83D\xDE00", u"\xDE00\xD83D",
        u"\xD83D\xDE00\xD83D", u"x\xD83D", u"x?", u"x\xD83D\xFFFF", u"x\xD83D\xDE00",
        u"x\xD83D\xDE01", u"x\xFFFF", u"x\xD83D\xD83D", u"x??"};
    // Behind prefixes of several lengths, so that differences fall anywhere in a block of units.
    QStringList texts;
    for (QStringView prefix : {u"", u"abc", u"users/u/passwords/"}) {
        for (QStringView tail : tails)
            texts << prefix.toString().append(tail);
    }
    // Takes an int or an ordering and reduces it to -1, 0 or 1, so that both comparisons can be
    // compared and printed.
    const auto sign = [](auto order) { return order < 0 ? -1 : order > 0 ? 1 : 0; };
    // Shows code units in hex, because a lone surrogate cannot be printed as text: "xa" becomes
    // "[78 61]".
    const auto units = [](QStringView text) {
        QStringList hex;
        for (QChar unit : text)
            hex << QString::number(unit.unicode(), 16);
        return '[' + hex.join(' ') + ']';
    };
    // Every text meets every text, itself included, so both directions of a pair and equality are
    // checked.
    for (const QString &a : std::as_const(texts)) {
        for (const QString &b : std::as_const(texts)) {
            const int bytes = sign(a.toUtf8().compare(b.toUtf8()) <=> 0);
            const int keys = sign(DocumentKey{a} <=> DocumentKey{b});
            // The first arg() fills %1 and %2 in one step; the next two fill the lowest places
            // left, %3 and then %4.
            QVERIFY2(keys == bytes, qPrintable(QStringLiteral("%1 <=> %2 gives %3, UTF-8 bytes %4")
                                                   .arg(units(a), units(b))
                                                   .arg(keys)
                                                   .arg(bytes)));
        }
    }
}

// Runs with a QCoreApplication, so no display is needed. The include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWatchChangeAggregator)
#include "test_watch_change_aggregator.moc"
