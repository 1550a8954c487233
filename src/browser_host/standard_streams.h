#pragma once

#include <QByteArray>
#include <QThread>

// The host's standard input and output as the browser gives them: binary on every platform,
// and standard output kept for frames alone (whatever else a library prints there goes to
// standard error instead).
namespace StandardStreams {

// Once, first thing in main().
void takeOver();
// Writes all of `bytes` to the browser; false when it is gone.
bool writeToBrowser(const QByteArray &bytes);

} // namespace StandardStreams

// Reads standard input on a thread of its own (a blocking read; Windows has no notifier for
// pipes) and hands each piece to the thread the reader belongs to.
class StandardInputReader : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

signals:
    void received(const QByteArray &bytes);
    // The browser closed the stream (or reading it failed).
    void ended();

protected:
    void run() override;
};
