#pragma once

#include "Http/Result.h"
#include "Telemetry/TelemetryEvent.h"

#include <type_traits>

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

// A handler's telemetry that goes out with every reply, failures included,
// whenever it carries a time stamp; plain events go out with successes only.
struct EveryReplyTelemetry
{
    EveryReplyTelemetry() = default;
    EveryReplyTelemetry(const TelemetryEvent &event) : event(event) {}

    static constexpr bool postedOnFailure = true;
    static void post(const EveryReplyTelemetry &telemetry) { telemetry.event.postIfValid(); }
    static void postIfValid(const EveryReplyTelemetry &telemetry) { telemetry.event.postIfValid(); }

    TelemetryEvent event;
};

template <typename Telemetry, typename = void>
struct TelemetryPostedOnFailure : std::false_type
{
};

template <typename Telemetry>
struct TelemetryPostedOnFailure<Telemetry, std::void_t<decltype(Telemetry::postedOnFailure)>>
    : std::integral_constant<bool, Telemetry::postedOnFailure>
{
};

} // namespace Nimbra
