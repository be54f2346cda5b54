/*
 * Forms a per-thread stack: each scope becomes current when built and restores the one it replaced
 * when destroyed, so nested scopes unwind in order.
 */
#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"

namespace DcmtkOverride {

namespace {
thread_local RequestScope *currentScope = nullptr;
}

RequestScope::RequestScope(const Tessal::MethodController *controller)
    : m_controller(controller)
    , m_previous(currentScope)
{
    currentScope = this;
}

RequestScope::~RequestScope()
{
    currentScope = m_previous;
}

RequestScope *RequestScope::current()
{
    return currentScope;
}

} // namespace DcmtkOverride
