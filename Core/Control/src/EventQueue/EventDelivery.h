#pragma once

#include "Http/Result.h"

#include <QJsonObject>

namespace Nimbra {
namespace Control {

// Sends the envelope's event to each destination queue's WebSocket. Unknown
// queues and queues that take nothing are logged and skipped; only a missing
// source or an empty destination list refuse the envelope (400).
Result handleEvent(const QJsonObject &envelope);
// For the storage contexts of this process: true unless the envelope was refused.
bool deliverLocalEvent(const QJsonObject &envelope);

} // namespace Control
} // namespace Nimbra
