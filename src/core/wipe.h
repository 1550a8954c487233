#pragma once

#include <QByteArray>
#include <QString>

// Overwriting a plain secret (a password, a key's text, an export) before its buffer is freed,
// so that it does not stay behind in freed memory. A buffer shared with another holder is left
// alone: writing to it would copy it first, and it is the other holder's to wipe.
namespace Memory {

inline void wipe(void *data, qsizetype size)
{
    // Through a volatile pointer: the stores are not dropped as dead before the free.
    volatile char *bytes = static_cast<char *>(data);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = 0;
}

// Zeroes the bytes, and empties `data`.
inline void wipe(QByteArray &data)
{
    if (!data.isEmpty() && data.isDetached())
        wipe(data.data(), data.size());
    data.clear();
}

inline void wipe(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        wipe(text.data(), text.size() * qsizetype(sizeof(QChar)));
    text.clear();
}

} // namespace Memory
