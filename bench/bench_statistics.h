#pragma once

#include <QJsonArray>
#include <QList>

// How every bench reduces its runs to figures (milliseconds), on Qt Core alone.
namespace Benchmarks {

// The middle value; the mean of the two middle values of an even count.
double median(QList<double> values);
// The nearest-rank percentile (p in 0..100).
double percentile(QList<double> values, double p);
// The runs as written to the results file, to the microsecond.
QJsonArray toJson(const QList<double> &values);

} // namespace Benchmarks
