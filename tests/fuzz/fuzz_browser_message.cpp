// Input: what the browser host and the app read from the other end: a byte stream cut into
// frames (at places the input's first byte chooses), the JSON of each frame, and the seal of a
// sealed one. Nothing may crash; a message that decodes must encode to one that decodes the
// same; a fault ends the stream for good; and no input opens a seal that was not made for it.

#include "browser_protocol/box_session.h"
#include "browser_protocol/browser_message.h"
#include "browser_protocol/native_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "fuzz_browser_message: %s\n", what);
    std::abort();
}

bool same(const BrowserMessage &a, const BrowserMessage &b)
{
    return a.type == b.type && a.publicKey == b.publicKey && a.state == b.state &&
           a.nonce == b.nonce && a.box == b.box && a.error == b.error;
}

void readMessage(const QByteArray &frame, BoxSession &app)
{
    if (frame.size() > NativeFrame::MaxMessageBytes)
        broken("a message over the limit");
    const std::optional<BrowserMessage> message = BrowserMessage::decode(frame);
    if (!message)
        return;
    const std::optional<BrowserMessage> again = BrowserMessage::decode(message->encode());
    if (!again || !same(*message, *again))
        broken("a message that does not encode to itself");
    if (message->type == BrowserMessage::Type::Sealed) {
        BoxSession::Fault fault;
        if (app.open(message->nonce, message->box, &fault) || fault == BoxSession::Fault::None)
            broken("a seal opened that nobody made");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // One app session for the run, its peer a key of its own: what an attacker does not have.
    static BoxSession *const app = [] {
        auto *session = new BoxSession(BoxSession::Side::App);
        const BoxSession extension(BoxSession::Side::Extension);
        session->setPeer(extension.publicKey());
        return session;
    }();

    const qsizetype step = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    FrameReader reader;
    for (qsizetype at = 0; at < stream.size(); at += step) {
        reader.append(QByteArrayView(stream).sliced(at, std::min(step, stream.size() - at)));
        while (const std::optional<QByteArray> frame = reader.next())
            readMessage(*frame, *app);
    }
    const bool partial = reader.pending() > 0;
    const bool faulted = reader.fault() != FrameReader::Fault::None;
    reader.finish();
    if ((partial || faulted) != (reader.fault() != FrameReader::Fault::None))
        broken("a stream's end told wrong");
    if (reader.fault() != FrameReader::Fault::None) {
        reader.append(NativeFrame::encode("{}"));
        if (reader.next())
            broken("a message read after a fault");
    }
    return 0;
}
