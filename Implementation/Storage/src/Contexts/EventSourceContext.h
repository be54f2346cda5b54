#pragma once

#include <QJsonObject>

#include <memory>
#include <utility>

namespace Nimbra::Storage {

// How a storage context's events leave the storage role: every envelope is
// handed, on the calling thread, to the control role's event-queue logic
// of this process. The control side never calls back into a storage
// context, so a context may post while holding its own mutex.
class EventSourceContext
{
public:
    // True when the control role took the envelope; that says nothing about
    // any browser having received it.
    bool sendEvent(const QJsonObject &envelope) const;
};

// The class every reporting storage context is made as: the storage class
// StorageContext (an EventContext) completed with the in-process delivery.
//
// The destructor stops the context's worker while the object is still
// whole, since the worker may post until it ends: each storage class
// provides, beside itself, the overload
//     void stopEventSourceWork(StorageContext &context);
// found by argument-dependent lookup.
template <typename StorageContext>
class EventSourceFinal final : public StorageContext, public EventSourceContext
{
public:
    using StorageContext::StorageContext;

    ~EventSourceFinal() override { stopEventSourceWork(static_cast<StorageContext &>(*this)); }

    bool sendEvent(const QJsonObject &envelope) override { return EventSourceContext::sendEvent(envelope); }
};

// The factory of every reporting storage context: the final class under a
// shared pointer, made with the storage class's constructor arguments.
template <typename StorageContext, typename... Arguments>
std::shared_ptr<StorageContext> makeEventSourceContext(Arguments &&...arguments)
{
    return std::make_shared<EventSourceFinal<StorageContext>>(std::forward<Arguments>(arguments)...);
}

} // namespace Nimbra::Storage
