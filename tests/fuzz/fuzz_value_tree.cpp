// Input: bytes that choose a document's value tree directly, without the wire format in the
// way. Reaches what mutated protobuf bytes rarely do: the entry's keys with every kind, NaN and
// the other extreme numbers, timestamps with nanos out of range, arrays of ten thousand
// items, nesting past the parser's depth limit, and strings of invalid UTF-8 (the parser
// refuses those, but a setter does not).

#include "fuzz_checks.h"
#include "models/password_entry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <string_view>

namespace {

namespace v1 = google::firestore::v1;

// A wire message holds at most 100 nested messages, that is about 50 values.
constexpr int MaxDepth = 120;
// Values per input: enough for the long arrays, small enough to stay far from the RSS limit.
constexpr int MaxValues = 20'000;

template <typename T> T extreme(FuzzedDataProvider &in)
{
    using L = std::numeric_limits<T>;
    if (!in.ConsumeBool())
        return in.ConsumeIntegral<T>();
    const T picks[] = {0, 1, T(-1), L::min(), L::max(), T(L::min() + 1), T(L::max() - 1)};
    return in.PickValueInArray(picks);
}

double anyDouble(FuzzedDataProvider &in)
{
    using L = std::numeric_limits<double>;
    if (!in.ConsumeBool())
        return in.ConsumeFloatingPoint<double>();
    const double picks[] = {
        0.0,      -0.0,        L::quiet_NaN(), -L::quiet_NaN(), L::infinity(), -L::infinity(),
        L::max(), L::lowest(), L::min(),       L::denorm_min(), 90.0,          -180.0000001};
    return in.PickValueInArray(picks);
}

// Any bytes, invalid UTF-8 included, or a text made to be awkward.
std::string anyText(FuzzedDataProvider &in)
{
    using namespace std::string_view_literals;
    if (!in.ConsumeBool())
        return in.ConsumeRandomLengthString(64);
    const std::string_view picks[] = {"",
                                      "\xff"sv,
                                      "\xc3"sv,
                                      "\xed\xa0\x80"sv, // a lone surrogate
                                      "a\0b"sv,
                                      "\xef\xbb\xbf"sv,
                                      "\xf4\x90\x80\x80"sv, // past U+10FFFF
                                      "__name__"sv,
                                      "users/u/passwords/e"sv,
                                      "/"sv};
    return std::string(in.PickValueInArray(picks));
}

std::string anyKey(FuzzedDataProvider &in)
{
    if (in.ConsumeBool())
        return PasswordEntry::keys().at(in.ConsumeIntegralInRange<int>(0, 8)).toStdString();
    return anyText(in);
}

class TreeBuilder
{
public:
    explicit TreeBuilder(FuzzedDataProvider &in) : m_in(in) {}

    void fill(google::protobuf::Map<std::string, v1::Value> *fields, int depth)
    {
        const int count = m_in.ConsumeIntegralInRange<int>(0, 12);
        for (int i = 0; i < count && m_in.remaining_bytes() > 0; ++i)
            value(&(*fields)[anyKey(m_in)], depth);
    }

private:
    void value(v1::Value *out, int depth)
    {
        if (++m_values > MaxValues || depth > MaxDepth) {
            out->set_null_value(google::protobuf::NULL_VALUE);
            return;
        }
        switch (m_in.ConsumeIntegralInRange<int>(0, 13)) {
        case 0:
            out->set_null_value(google::protobuf::NULL_VALUE);
            break;
        case 1:
            out->set_boolean_value(m_in.ConsumeBool());
            break;
        case 2:
            out->set_integer_value(extreme<int64_t>(m_in));
            break;
        case 3:
            out->set_double_value(anyDouble(m_in));
            break;
        case 4:
            out->mutable_timestamp_value()->set_seconds(extreme<int64_t>(m_in));
            out->mutable_timestamp_value()->set_nanos(extreme<int32_t>(m_in));
            break;
        case 5:
            out->set_string_value(anyText(m_in));
            break;
        case 6:
            out->set_bytes_value(m_in.ConsumeRandomLengthString(64));
            break;
        case 7:
            out->set_reference_value(m_in.ConsumeBool()
                                         ? FuzzChecks::database().documentsRoot().toStdString() +
                                               "/" + anyText(m_in)
                                         : anyText(m_in));
            break;
        case 8:
            out->mutable_geo_point_value()->set_latitude(anyDouble(m_in));
            out->mutable_geo_point_value()->set_longitude(anyDouble(m_in));
            break;
        case 9: {
            const int count = m_in.ConsumeIntegralInRange<int>(0, 8);
            v1::ArrayValue *array = out->mutable_array_value();
            for (int i = 0; i < count && m_in.remaining_bytes() > 0; ++i)
                value(array->add_values(), depth + 1);
            break;
        }
        case 10:
            fill(out->mutable_map_value()->mutable_fields(), depth + 1);
            break;
        case 11: {
            // One item many times: a long array costs a few input bytes.
            const int count = m_in.ConsumeIntegralInRange<int>(0, 10'000);
            const int before = m_values;
            v1::Value item;
            value(&item, depth + 1);
            const int itemValues = std::max(1, m_values - before);
            auto *values = out->mutable_array_value()->mutable_values();
            for (int i = 0; i < count && m_values + itemValues <= MaxValues; ++i) {
                *values->Add() = item;
                m_values += itemValues;
            }
            break;
        }
        case 12: {
            // A straight chain of maps or arrays, to the depth limit if the input asks.
            // Each level is a value too, and counts against the budget.
            const int levels = std::min(m_in.ConsumeIntegralInRange<int>(0, MaxDepth - depth),
                                        std::max(0, MaxValues - m_values));
            m_values += levels;
            const bool maps = m_in.ConsumeBool();
            v1::Value *at = out;
            for (int i = 0; i < levels; ++i) {
                at = maps ? &(*at->mutable_map_value()->mutable_fields())[anyKey(m_in)]
                          : at->mutable_array_value()->add_values();
            }
            value(at, depth + levels);
            break;
        }
        default:
            // Kinds only pipelines use; a document never holds them, the wire still can.
            if (m_in.ConsumeBool())
                out->set_field_reference_value(anyText(m_in));
            else
                out->mutable_function_value()->set_name(anyText(m_in));
            break;
        }
    }

    FuzzedDataProvider &m_in;
    int m_values = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzChecks::silenceProtobufLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    v1::Document document;
    if (in.ConsumeBool())
        document.set_name(FuzzChecks::database()
                              .documentName(QStringLiteral("users/u/passwords/"))
                              .toStdString() +
                          anyText(in));
    else
        document.set_name(anyText(in));
    TreeBuilder(in).fill(document.mutable_fields(), 0);
    FuzzChecks::readEntry(document);
    FuzzChecks::checkRoundTrip(document);
    return 0;
}
