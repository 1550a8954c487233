/*
 * Moves raw bytes between the process's standard streams and the relay. takeOver() has to run
 * before anything is sent, because writeToBrowser() uses the descriptor it saves. The reader's
 * thread emits each piece as it arrives, wherever frames begin or end, and ended() once after the
 * last.
 */
#include "browser_host/standard_streams.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#define OSTREL_DUP _dup
#define OSTREL_DUP2 _dup2
#define OSTREL_READ _read
#define OSTREL_WRITE _write
#else
#include <unistd.h>
#define OSTREL_DUP dup
#define OSTREL_DUP2 dup2
#define OSTREL_READ read
#define OSTREL_WRITE write
#endif

namespace {

int browserOutput = -1;

} // namespace

void StandardStreams::takeOver()
{
#ifdef Q_OS_WIN
    // Text mode would turn each \n of a frame into \r\n.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fflush(stdout);
    // The duplicate holds on to the browser's pipe; pointing descriptor 1 at standard error first
    // would lose it.
    browserOutput = OSTREL_DUP(1);
    OSTREL_DUP2(2, 1);
}

bool StandardStreams::writeToBrowser(const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const auto n = OSTREL_WRITE(browserOutput, bytes.constData() + written,
                                    unsigned(bytes.size() - written));
        if (n <= 0)
            return false;
        // A pipe may take only part of the bytes, so the next round goes on from there.
        written += n;
    }
    return true;
}

void StandardInputReader::run()
{
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const auto n = OSTREL_READ(0, buffer.data(), unsigned(buffer.size()));
        if (n <= 0)
            break;
        emit received(buffer.first(n));
    }
    emit ended();
}
