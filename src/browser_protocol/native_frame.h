#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The browsers' native messaging framing, also spoken on the app's local socket: each message
// is its length as 4 bytes in the machine's byte order, then that many bytes of UTF-8 JSON.
namespace NativeFrame {

// The most a message may hold, either way: the browsers take at most 1 MB from a host, and
// nothing this protocol sends comes near it.
constexpr qsizetype MaxMessageBytes = 1'000'000;
constexpr qsizetype HeaderBytes = 4;

// The frame of `message` (at most MaxMessageBytes).
QByteArray encode(QByteArrayView message);

} // namespace NativeFrame

// Cuts a byte stream into messages as they arrive. A length over the limit or a stream that
// ends inside a frame is a fault: nothing more is read after it, since the frames after it
// cannot be found.
class FrameReader
{
public:
    enum class Fault
    {
        None,
        TooLarge,  // a frame announced more than MaxMessageBytes
        Truncated, // the stream ended inside a frame
    };

    // Takes the next bytes of the stream; ignored after a fault.
    void append(QByteArrayView bytes);
    // The next whole message, if one has arrived.
    std::optional<QByteArray> next();
    // The stream has ended (call next() until it gives none first): a frame begun and not
    // completed is a fault.
    void finish();

    Fault fault() const { return m_fault; }
    // Bytes held that are not yet a whole message.
    qsizetype pending() const { return m_buffer.size() - m_start; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0; // where the next frame begins in m_buffer
    Fault m_fault = Fault::None;
};
