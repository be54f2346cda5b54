#pragma once

#include <QJsonValue>

namespace Nimbra {

// A JSON number truncated toward zero to 64 bits; anything else (and a
// number beyond 64 bits) gives 0.
qint64 truncatedJsonInteger(const QJsonValue &value);

} // namespace Nimbra
