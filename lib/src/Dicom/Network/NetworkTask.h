#pragma once

#include "Dicom/Network/NetworkResult.h"
#include "Dicom/Network/ScuConnection.h"

#include <memory>

namespace Tessal {
class MethodController;

namespace Dicom {

// Base of the DIMSE tasks: one operation against the peer of a connection.
class NetworkTask
{
public:
    // The role asked for in a presentation context.
    enum Role { DefaultRole = 0, ScuRole = 1, ScpRole = 2, ScuScpRole = 3 };

    explicit NetworkTask(std::shared_ptr<ScuConnection> connection)
        : m_connection(std::move(connection))
    {
    }
    virtual ~NetworkTask() = default;

    NetworkTask(const NetworkTask &) = delete;
    NetworkTask &operator=(const NetworkTask &) = delete;

    // Opens the task's association; the controller may be null.
    virtual NetworkResult connect(MethodController *controller) = 0;
    // The role asked for in the task's presentation contexts.
    virtual Role role() const { return ScuRole; }

    const std::shared_ptr<ScuConnection> &connection() const { return m_connection; }

private:
    std::shared_ptr<ScuConnection> m_connection;
};

} // namespace Dicom
} // namespace Tessal
