#pragma once

#include <QJsonObject>

#include <functional>

namespace Nimbra {

// How a storage context hands an event envelope to the control role of this
// process: the control role installs its handler at start, so the storage
// role includes no control code. True when the envelope was taken.
using LocalEventHandler = std::function<bool(const QJsonObject &envelope)>;

void setLocalEventHandler(LocalEventHandler handler);
void clearLocalEventHandler();
// False while no handler is installed.
bool postLocalEvent(const QJsonObject &envelope);

} // namespace Nimbra
