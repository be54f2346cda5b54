/*
 * Reduces a JSON value to a finite whole double, truncating a fraction or refusing it;
 * non-numbers, infinities and NaN give nothing.
 */
#include "Json/JsonNumber.h"

#include <cmath>

namespace Nimbra {

std::optional<double> jsonWholeNumber(const QJsonValue &value, JsonFraction fraction)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    const double whole = std::trunc(number);
    if (whole != number && fraction == JsonFraction::Reject)
        return std::nullopt;
    return whole;
}

} // namespace Nimbra
