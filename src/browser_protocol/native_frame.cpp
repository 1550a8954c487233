/*
 * Turns messages into length-prefixed frames and cuts a received byte stream back into messages.
 * append() collects bytes, next() copies out one frame per call and moves m_start past it, and
 * finish() judges what is left at the end. Once m_fault is set, all three do nothing.
 */
#include "browser_protocol/native_frame.h"

#include <QtGlobal>
#include <cstring>

namespace {

// Native byte order, as the browsers write it: the two ends always share a machine.
quint32 readLength(const char *bytes)
{
    quint32 length = 0;
    // The header can begin at any offset in the buffer, so it is copied rather than read through a
    // possibly misaligned pointer.
    std::memcpy(&length, bytes, sizeof length);
    return length;
}

} // namespace

QByteArray NativeFrame::encode(QByteArrayView message)
{
    Q_ASSERT(message.size() <= MaxMessageBytes);
    const quint32 length = quint32(message.size());
    QByteArray frame(HeaderBytes + message.size(), Qt::Uninitialized);
    std::memcpy(frame.data(), &length, sizeof length);
    std::memcpy(frame.data() + HeaderBytes, message.data(), message.size());
    return frame;
}

void FrameReader::append(QByteArrayView bytes)
{
    if (m_fault != Fault::None || bytes.isEmpty())
        return;
    // What was read already goes before the buffer grows.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        // Waiting for half keeps moves rare: with 100 bytes held and 40 read, nothing is shifted.
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

std::optional<QByteArray> FrameReader::next()
{
    if (m_fault != Fault::None || pending() < NativeFrame::HeaderBytes)
        return std::nullopt;
    const quint32 length = readLength(m_buffer.constData() + m_start);
    if (length > quint32(NativeFrame::MaxMessageBytes)) {
        m_fault = Fault::TooLarge;
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    }
    // Nothing is consumed yet: a length of 5 needs 9 pending bytes, and with 8 the header is read
    // again next time.
    if (pending() < NativeFrame::HeaderBytes + qsizetype(length))
        return std::nullopt;
    QByteArray message = m_buffer.mid(m_start + NativeFrame::HeaderBytes, length);
    m_start += NativeFrame::HeaderBytes + length;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    return message;
}

void FrameReader::finish()
{
    if (m_fault != Fault::None || pending() == 0)
        return;
    // A header over the limit is told as such, not as a short frame.
    const bool tooLarge =
        pending() >= NativeFrame::HeaderBytes &&
        readLength(m_buffer.constData() + m_start) > quint32(NativeFrame::MaxMessageBytes);
    m_fault = tooLarge ? Fault::TooLarge : Fault::Truncated;
    m_buffer.clear();
    m_start = 0;
}
