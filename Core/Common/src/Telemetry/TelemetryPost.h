#pragma once

#include <QString>
#include <QVariantHash>

#include <functional>

namespace Nimbra::Telemetry {

// Takes an application event ("application_started", ...) with the values
// beyond the application's own; wake sends it at once.
using Poster = std::function<void(const QString &event, const QVariantHash &values, bool wake)>;

// The telemetry sender installs its poster while it runs.
void setPoster(Poster poster);
// Events posted while no sender runs are dropped.
void post(const QString &event, const QVariantHash &values, bool wake);

} // namespace Nimbra::Telemetry
