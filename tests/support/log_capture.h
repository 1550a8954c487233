#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Everything logged while a test runs, kept for checks that no secret is in it; every message
// still reaches the test's own output.
namespace LogCapture {

inline QMutex &mutex()
{
    static QMutex m;
    return m;
}
inline QStringList &lines()
{
    static QStringList l;
    return l;
}
inline QtMessageHandler &previous()
{
    static QtMessageHandler h = nullptr;
    return h;
}
inline void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&mutex());
        lines() << message;
    }
    if (previous())
        previous()(type, context, message);
}
inline void install() { previous() = qInstallMessageHandler(handle); }
inline void uninstall() { qInstallMessageHandler(previous()); }
inline QStringList messages()
{
    QMutexLocker lock(&mutex());
    return lines();
}

} // namespace LogCapture
