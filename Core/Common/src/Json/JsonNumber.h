#pragma once

#include <QJsonValue>

#include <limits>
#include <optional>
#include <type_traits>

namespace Nimbra {

// What a reader makes of a number with a fraction.
enum class JsonFraction { Reject, Truncate };
// What a reader makes of a number beyond the target type.
enum class JsonRange { Reject, Clamp };

// A JSON number without its fraction (JsonFraction::Truncate) or only a whole
// one (JsonFraction::Reject); nothing for any other value.
std::optional<double> jsonWholeNumber(const QJsonValue &value, JsonFraction fraction);

// The one reader of integers from JSON. Nothing for a value that is not a
// number, for a fraction unless it is truncated, and for a number beyond T
// unless it is clamped; callers give their own fallback with value_or.
template <typename T>
std::optional<T> jsonInteger(const QJsonValue &value, JsonFraction fraction = JsonFraction::Reject,
                             JsonRange range = JsonRange::Reject)
{
    static_assert(std::is_integral_v<T>, "an integer type");
    const std::optional<double> number = jsonWholeNumber(value, fraction);
    if (!number)
        return std::nullopt;
    const double lowest = double(std::numeric_limits<T>::min());
    // One past the largest value, a power of two that a double holds exactly.
    const double beyond = double(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    if (*number < lowest)
        return range == JsonRange::Clamp ? std::optional<T>(std::numeric_limits<T>::min()) : std::nullopt;
    if (*number >= beyond)
        return range == JsonRange::Clamp ? std::optional<T>(std::numeric_limits<T>::max()) : std::nullopt;
    return T(*number);
}

} // namespace Nimbra
