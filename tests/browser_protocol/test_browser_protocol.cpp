// The protocol between the browser extension and the app, below the app: frames, messages and
// the sealed session, each end played by a real BoxSession over real libsodium.

#include "browser_protocol/box_session.h"
#include "browser_protocol/browser_message.h"
#include "browser_protocol/native_frame.h"
#include "browser_protocol/replay_window.h"

#include <QRegularExpression>
#include <QTest>
#include <cstring>

// Test columns carry their values in a QVariant, which needs a meta type for each column type.
// Both enums are registered here because frameFaults and sessionFaults use them as columns, and
// the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FrameReader::Fault)
Q_DECLARE_METATYPE(BoxSession::Fault)

namespace {

// Builds the four-byte length in front of a frame by copying the integer as it lies in memory, so
// it has the machine's own byte order. On a little-endian machine header(2) is 02 00 00 00. It
// lets a test announce a length that no body matches, which NativeFrame::encode would not do.
QByteArray header(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

// Every message the reader gives for `stream`, fed in one piece.
QList<QByteArray> readAll(FrameReader &reader, const QByteArray &stream)
{
    // The reader keeps what it could not use yet, so a second call with the rest of a split frame
    // completes it. The loop ends both when more bytes are needed and after a fault; a caller who
    // must tell the two apart asks fault(). An empty message is still a message and does not end
    // the loop.
    reader.append(stream);
    QList<QByteArray> messages;
    while (auto message = reader.next())
        messages.append(*message);
    return messages;
}

// An extension and an app that have said hello to each other.
struct Pair
{
    BoxSession app{BoxSession::Side::App};
    BoxSession extension{BoxSession::Side::Extension};
    Pair()
    {
        // A failed QVERIFY returns from this constructor only, not from the test that made the
        // Pair. That is why tests ask QTest::currentTestFailed() after building one.
        QVERIFY(app.setPeer(extension.publicKey()));
        QVERIFY(extension.setPeer(app.publicKey()));
    }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot named like another with _data added
// supplies its rows. The two names must change together, or the test runs without its data.
class TestBrowserProtocol : public QObject
{
    Q_OBJECT

private slots:
    void framesSurviveAnySplit();
    void frameFaults_data();
    void frameFaults();
    void largestFrame();

    void messagesDecode_data();
    void messagesDecode();
    void messagesRoundTrip();

    void replayWindow_data();
    void replayWindow();

    void sessionBothWays();
    void sessionFaults_data();
    void sessionFaults();
    void pairingCodeAndProofs();
    void smallOrderKeysRefused();
};

// Three messages cut at every byte still come out whole and in order.
void TestBrowserProtocol::framesSurviveAnySplit()
{
    // The empty message in the middle checks that a length of zero is a frame and not the end. The
    // third holds a zero byte, so its size of 7 is given; without it the array would stop after
    // four bytes.
    const QList<QByteArray> sent{QByteArrayLiteral("{\"type\":\"hello\"}"), QByteArray(),
                                 QByteArray("\xe2\x82\xac \x00 \xff", 7)};
    QByteArray stream;
    for (const QByteArray &message : sent)
        stream += NativeFrame::encode(message);
    // With four-byte headers the stream is 20 + 4 + 11 = 35 bytes, so the cut runs from 0 to 35.
    // Both ends are included, where one of the two pieces is empty. Each cut gets a fresh reader,
    // so that no bytes carry over from the last one.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        FrameReader reader;
        QList<QByteArray> got = readAll(reader, stream.first(cut));
        got += readAll(reader, stream.sliced(cut));
        // The end of the stream must be announced before fault() is asked: a frame left incomplete
        // counts as a fault only then.
        reader.finish();
        QCOMPARE(got, sent);
        QCOMPARE(reader.fault(), FrameReader::Fault::None);
    }
}

// A stream that is not frames: the messages before the fault, then nothing, ever.
void TestBrowserProtocol::frameFaults_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("messages");
    QTest::addColumn<FrameReader::Fault>("fault");

    const QByteArray one = NativeFrame::encode("{}");
    const quint32 limit = NativeFrame::MaxMessageBytes;
    QTest::newRow("a length one over the limit")
        << header(limit + 1) + QByteArray(64, 'x') << 0 << FrameReader::Fault::TooLarge;
    // The length is 4294967295, the largest a header can hold. Adding the four header bytes to it
    // in 32 bits would wrap to 3, so this row also guards the size arithmetic. The good frame
    // behind it must not be delivered, hence a count of 1.
    QTest::newRow("4 GiB after a good message")
        << one + header(0xffffffff) + one << 1 << FrameReader::Fault::TooLarge;
    // The header alone decides. The fault must be TooLarge even though the stream also ends
    // without a body, so the length is judged before the reader waits for more.
    QTest::newRow("a length over the limit and nothing after it")
        << header(limit + 1) << 0 << FrameReader::Fault::TooLarge;
    // Two of the four header bytes arrive. The frame before them still counts, and the rest is
    // Truncated.
    QTest::newRow("half a header")
        << one + header(2).first(2) << 1 << FrameReader::Fault::Truncated;
    // Ten bytes are announced and five come.
    QTest::newRow("a body cut short")
        << header(10) + QByteArrayLiteral("{\"a\":") << 0 << FrameReader::Fault::Truncated;
    // A stream that ends between two frames is a normal end, and an empty one is the simplest case
    // of that.
    QTest::newRow("nothing at all") << QByteArray() << 0 << FrameReader::Fault::None;
}

void TestBrowserProtocol::frameFaults()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, messages);
    QFETCH(FrameReader::Fault, fault);

    FrameReader reader;
    // Reading comes first, then finish(), then the fault. A truncated stream gives its whole
    // messages before the end of the input shows that something is lacking.
    QCOMPARE(readAll(reader, stream).size(), messages);
    reader.finish();
    QCOMPARE(reader.fault(), fault);
    if (fault == FrameReader::Fault::None)
        return;
    // Nothing after a fault, even a good frame.
    QCOMPARE(readAll(reader, NativeFrame::encode("{}")), QList<QByteArray>());
    // Bytes that arrive after a fault are dropped and not stored, so a broken stream cannot make
    // the buffer grow.
    QCOMPARE(reader.pending(), 0);
}

void TestBrowserProtocol::largestFrame()
{
    // The limit is inclusive: a body of exactly MaxMessageBytes passes, while frameFaults refuses
    // a header that says one more.
    const QByteArray largest(NativeFrame::MaxMessageBytes, 'a');
    FrameReader reader;
    QCOMPARE(readAll(reader, NativeFrame::encode(largest)), QList<QByteArray>{largest});
    QCOMPARE(reader.fault(), FrameReader::Fault::None);
}

void TestBrowserProtocol::messagesDecode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");

    // These are the sizes the decoder asks for after base64: 32 bytes for the key, 24 for the
    // nonce and at least 16 for the box, which is the length of the tag alone. The rows below miss
    // each of them by one byte.
    const QByteArray key = QByteArray(32, '\x07').toBase64();
    const QByteArray nonce = QByteArray(24, '\x01').toBase64();
    const QByteArray box = QByteArray(16, '\x02').toBase64();
    QTest::newRow("hello") << "{\"type\":\"hello\",\"publicKey\":\"" + key + "\"}" << true;
    QTest::newRow("hello with the state")
        << "{\"type\":\"hello\",\"publicKey\":\"" + key + "\",\"state\":\"locked\"}" << true;
    // A bare literal would be stored in the row as a QString and would not fit the QByteArray
    // column, so it is wrapped. The rows joined with key, nonce or box are byte arrays already.
    QTest::newRow("state") << QByteArray("{\"type\":\"state\",\"state\":\"unlocked\"}") << true;
    QTest::newRow("sealed") << "{\"type\":\"sealed\",\"nonce\":\"" + nonce + "\",\"box\":\"" + box +
                                   "\"}"
                            << true;
    QTest::newRow("error") << QByteArray("{\"type\":\"error\",\"error\":\"locked\"}") << true;

    QTest::newRow("not JSON") << QByteArray("{\"type\":") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("an array") << QByteArray("[{\"type\":\"state\"}]") << false;
    QTest::newRow("no type") << QByteArray("{\"state\":\"locked\"}") << false;
    QTest::newRow("an unknown type") << QByteArray("{\"type\":\"logins\"}") << false;
    // The base64 is well formed here, so only the decoded length can be the reason for refusing
    // it.
    QTest::newRow("a key of 31 bytes")
        << "{\"type\":\"hello\",\"publicKey\":\"" + QByteArray(31, 'k').toBase64() + "\"}" << false;
    QTest::newRow("a key that is not base64")
        << QByteArray("{\"type\":\"hello\",\"publicKey\":\"!!!!\"}") << false;
    QTest::newRow("a key that is a number")
        << QByteArray("{\"type\":\"hello\",\"publicKey\":7}") << false;
    QTest::newRow("an unknown state")
        << QByteArray("{\"type\":\"state\",\"state\":\"open\"}") << false;
    QTest::newRow("a nonce of 23 bytes")
        << "{\"type\":\"sealed\",\"nonce\":\"" + QByteArray(23, 'n').toBase64() + "\",\"box\":\"" +
               box + "\"}"
        << false;
    QTest::newRow("a box shorter than its tag")
        << "{\"type\":\"sealed\",\"nonce\":\"" + nonce + "\",\"box\":\"" +
               QByteArray(15, 'b').toBase64() + "\"}"
        << false;
    // The field is present but empty, and an empty code is refused like any other bad value.
    QTest::newRow("an error without its code")
        << QByteArray("{\"type\":\"error\",\"error\":\"\"}") << false;
}

void TestBrowserProtocol::messagesDecode()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QCOMPARE(BrowserMessage::decode(json).has_value(), valid);
}

void TestBrowserProtocol::messagesRoundTrip()
{
    // Each kind of message appears, and hello appears with and without its optional state.
    const QList<BrowserMessage> messages{
        BrowserMessage::hello(QByteArray(32, 'k')),
        BrowserMessage::hello(QByteArray(32, 'a'), AppState::Unlocked),
        BrowserMessage::stateChange(AppState::Locked),
        BrowserMessage::sealed(QByteArray(24, 'n'), QByteArray(40, 'b')),
        BrowserMessage::failure(BrowserError::AppNotRunning),
    };
    for (const BrowserMessage &message : messages) {
        const std::optional<BrowserMessage> back = BrowserMessage::decode(message.encode());
        // This must stand before the comparisons, which read through the optional. On failure it
        // prints the JSON that did not decode.
        QVERIFY2(back, message.encode().constData());
        QCOMPARE(back->type, message.type);
        QCOMPARE(back->publicKey, message.publicKey);
        // Every field is compared for every type, so a field the type does not use must come back
        // as unset as it was.
        QCOMPARE(back->state, message.state);
        QCOMPARE(back->nonce, message.nonce);
        QCOMPARE(back->box, message.box);
        QCOMPARE(back->error, message.error);
    }
}

// Counters offered in order; each answer is whether the window takes it.
void TestBrowserProtocol::replayWindow_data()
{
    QTest::addColumn<QList<quint64>>("counters");
    QTest::addColumn<QList<bool>>("taken");

    QTest::newRow("in order") << QList<quint64>{1, 2, 3} << QList<bool>{true, true, true};
    QTest::newRow("zero is never sent") << QList<quint64>{0, 1} << QList<bool>{false, true};
    QTest::newRow("the same twice") << QList<quint64>{1, 2, 2} << QList<bool>{true, true, false};
    // After 5 the counter 3 is late but new, so it is taken once and refused the second time. 4 is
    // still free.
    QTest::newRow("late but within the window")
        << QList<quint64>{1, 5, 3, 3, 4} << QList<bool>{true, true, true, false, true};
    // With 100 as the highest, 37 is 63 behind and taken, while 36 is 64 behind and refused. The
    // window thus holds 64 counters, here 37 to 100.
    QTest::newRow("the oldest the window holds, then one older")
        << QList<quint64>{100, 37, 36} << QList<bool>{true, true, false};
    // After 200 the window covers 137 to 200. 150 falls inside and must not look used because of
    // marks left from before the jump; 2 is now too old.
    QTest::newRow("a jump past the window forgets what came before")
        << QList<quint64>{1, 2, 200, 150, 2} << QList<bool>{true, true, true, true, false};
}

void TestBrowserProtocol::replayWindow()
{
    QFETCH(QList<quint64>, counters);
    QFETCH(QList<bool>, taken);
    // One window serves the whole row, since each answer depends on the counters before it.
    ReplayWindow window;
    QList<bool> got;
    for (quint64 counter : counters)
        got.append(window.accept(counter));
    QCOMPARE(got, taken);
}

void TestBrowserProtocol::sessionBothWays()
{
    Pair pair;
    if (QTest::currentTestFailed())
        return;
    // Several rounds in both directions show that each end can go on sealing and opening, not just
    // once.
    for (int i = 0; i < 3; ++i) {
        const QByteArray request = "{\"request\":\"logins\",\"id\":" + QByteArray::number(i) + "}";
        const BoxSession::Sealed sealed = pair.extension.seal(request);
        QVERIFY(!sealed.box.contains("logins"));
        // Left without a value on purpose of the check below: open() has to write None on success
        // too.
        BoxSession::Fault fault;
        QCOMPARE(pair.app.open(sealed.nonce, sealed.box, &fault), request);
        QCOMPARE(fault, BoxSession::Fault::None);

        const BoxSession::Sealed reply = pair.app.seal("{\"password\":\"hunter2\"}");
        QVERIFY(!reply.box.contains("hunter2"));
        QCOMPARE(pair.extension.open(reply.nonce, reply.box, &fault),
                 QByteArray("{\"password\":\"hunter2\"}"));
    }
}

// What the app must refuse, each with its reason and without the message.
void TestBrowserProtocol::sessionFaults_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<BoxSession::Fault>("fault");

    QTest::newRow("sealed for another session") << "other session" << BoxSession::Fault::BadSeal;
    QTest::newRow("a byte of the box changed") << "box" << BoxSession::Fault::BadSeal;
    // The expected reason is BadSeal, so the nonce is covered by the seal and a changed counter is
    // not merely taken for a new one.
    QTest::newRow("the counter changed") << "counter" << BoxSession::Fault::BadSeal;
    QTest::newRow("the same message again") << "replay" << BoxSession::Fault::Replayed;
    // The reason is Replayed here as well, so that fault covers more than a counter seen twice.
    QTest::newRow("the app's own reply sent back to it")
        << "reflect" << BoxSession::Fault::Replayed;
    QTest::newRow("before any hello") << "no peer" << BoxSession::Fault::NoPeer;
}

void TestBrowserProtocol::sessionFaults()
{
    QFETCH(QString, change);
    QFETCH(BoxSession::Fault, fault);

    Pair pair;
    if (QTest::currentTestFailed())
        return;
    BoxSession::Sealed sealed = pair.extension.seal("{\"request\":\"credentials\"}");
    // Starts as None, which no row expects, so a refusal that forgot to report its reason would
    // fail the test.
    BoxSession::Fault got = BoxSession::Fault::None;
    BoxSession *receiver = &pair.app;
    Pair other;
    BoxSession fresh(BoxSession::Side::App);
    if (change == QLatin1String("other session")) {
        sealed = other.extension.seal("{\"request\":\"credentials\"}");
    } else if (change == QLatin1String("box")) {
        // Flipping the lowest bit always changes the byte and keeps the length, so the seal itself
        // must catch it.
        sealed.box[sealed.box.size() - 1] = char(sealed.box.back() ^ 1);
    } else if (change == QLatin1String("counter")) {
        // Byte 23 is the last of the 24 in the nonce.
        sealed.nonce[23] = char(sealed.nonce[23] + 1);
    } else if (change == QLatin1String("replay")) {
        // The first opening must succeed; the one below is then the repeat.
        QVERIFY(pair.app.open(sealed.nonce, sealed.box, &got));
    } else if (change == QLatin1String("reflect")) {
        sealed = pair.app.seal("{\"reply\":\"credentials\"}");
    } else if (change == QLatin1String("no peer")) {
        // The message stays a good one. Only the receiver differs, a session that was never given
        // a peer.
        receiver = &fresh;
    }
    QCOMPARE(receiver->open(sealed.nonce, sealed.box, &got), std::nullopt);
    QCOMPARE(got, fault);
    // The session goes on: the next good message opens.
    if (receiver == &pair.app) {
        // Except in the replay case, the first message sealed by this extension was never opened
        // in its true form, so this also shows that a gap in the counters is accepted. A refused
        // message must not use up a counter that a good one needs.
        const BoxSession::Sealed next = pair.extension.seal("{}");
        QCOMPARE(pair.app.open(next.nonce, next.box, &got), QByteArray("{}"));
    }
}

void TestBrowserProtocol::pairingCodeAndProofs()
{
    Pair pair;
    Pair other;
    if (QTest::currentTestFailed())
        return;
    const QString code = pair.app.pairingCode();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{3} \\d{3}$")).match(code).hasMatch(),
             qPrintable(code));
    // Both ends work the code out for themselves, and a person can compare them only if they
    // agree.
    QCOMPARE(pair.extension.pairingCode(), code);
    // Another session, another code (1 in a million to fail by chance).
    QVERIFY(other.app.pairingCode() != code);

    const QByteArray key = BoxSession::newAssociationKey();
    QCOMPARE(key.size(), BoxSession::AssociationKeySize);
    // A proof depends on the key, the session and the side that makes it. checkPeerProof expects
    // the other side's, so each end accepts only what its peer made.
    const QByteArray extensionProof = pair.extension.proof(key, BoxSession::Side::Extension);
    QVERIFY(pair.app.checkPeerProof(key, extensionProof));
    QVERIFY(pair.extension.checkPeerProof(key, pair.app.proof(key, BoxSession::Side::App)));
    // The app's proof does not pass for the extension's, nor the extension's own for the app's.
    QVERIFY(!pair.app.checkPeerProof(key, pair.app.proof(key, BoxSession::Side::App)));
    QVERIFY(!pair.extension.checkPeerProof(key, extensionProof));
    // Another key, another session, a cut proof: refused.
    QVERIFY(!pair.app.checkPeerProof(BoxSession::newAssociationKey(), extensionProof));
    QVERIFY(!other.app.checkPeerProof(key, extensionProof));
    // The leading part of a right proof is not enough; the length counts too.
    QVERIFY(!pair.app.checkPeerProof(key, extensionProof.first(31)));
}

// A key of small order would make the shared key one anybody can work out.
void TestBrowserProtocol::smallOrderKeysRefused()
{
    BoxSession app(BoxSession::Side::App);
    QVERIFY(!app.setPeer(QByteArray(32, '\0')));
    // A refused key leaves the session without a peer.
    QVERIFY(!app.hasPeer());
    QVERIFY(!app.setPeer(QByteArray(31, '\x09')));
    BoxSession extension(BoxSession::Side::Extension);
    // The same session that refused two keys still accepts a good one, so a refusal is not final.
    QVERIFY(app.setPeer(extension.publicKey()));
}

// Nothing here needs a window, so the test runs on a core application. The moc file is included
// below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestBrowserProtocol)
#include "test_browser_protocol.moc"
