/*
 * Truncates a JSON number toward zero into a qint64; non-numbers, NaN and values outside the
 * signed 64-bit range give 0.
 */
#include "Event/JsonNumbers.h"

#include <cmath>

namespace Nimbra {

qint64 truncatedJsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    // 2^63 itself does not fit.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
        return 0;
    return qint64(number);
}

} // namespace Nimbra
