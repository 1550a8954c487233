/*
 * Reduces timing runs to a median, a nearest-rank percentile or a rounded JSON array; the first
 * two sort their own copy, so the caller's order survives.
 */
#include "bench_statistics.h"

#include <algorithm>
#include <cmath>

namespace Benchmarks {

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // With 20 runs and p = 90 the rank is 18, index 17.
    const auto rank = qsizetype(std::ceil(p / 100 * double(values.size())));
    return values[std::clamp<qsizetype>(rank - 1, 0, values.size() - 1)];
}

QJsonArray toJson(const QList<double> &values)
{
    QJsonArray array;
    for (double v : values)
        array.append(std::round(v * 1000) / 1000);
    return array;
}

} // namespace Benchmarks
