/*
 * Hands each envelope to the local event handler and returns whether it was accepted.
 */
#include "Contexts/EventSourceContext.h"

#include "Event/LocalEventHandler.h"

namespace Nimbra::Storage {

bool EventSourceContext::sendEvent(const QJsonObject &envelope) const
{
    return postLocalEvent(envelope);
}

} // namespace Nimbra::Storage
