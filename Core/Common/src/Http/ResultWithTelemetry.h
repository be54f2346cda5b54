#pragma once

#include "Http/Result.h"
#include "Telemetry/TelemetryEvent.h"

namespace Nimbra {

// A handler's reply together with the telemetry the request produced; the
// handler templates queue the telemetry after the reply is written. The
// telemetry type needs static post (and postIfValid for the void form).
template <typename R, typename Telemetry = TelemetryEvent>
struct ResultWithTelemetry
{
    R result;
    Telemetry telemetry;
};

// The handler answered through its response argument itself.
template <typename Telemetry>
struct ResultWithTelemetry<void, Telemetry>
{
    Telemetry telemetry;
};

} // namespace Nimbra
