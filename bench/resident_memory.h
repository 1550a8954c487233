/*
 * Reads this process's memory figures from the Linux status file, line by line; if the file cannot
 * be opened or a field is absent, that figure stays 0.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <utility>

// This process's resident set now and at its peak (VmRSS, VmHWM), in MB.
inline std::pair<double, double> residentMemory()
{
    QFile status("/proc/self/status");
    double rss = 0, hwm = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() < 2)
                continue;
            // The kernel gives kB: "VmRSS: 204800 kB" becomes 200.
            if (words[0] == "VmRSS:")
                rss = words[1].toDouble() / 1024;
            else if (words[0] == "VmHWM:")
                hwm = words[1].toDouble() / 1024;
        }
    }
    return {rss, hwm};
}
