#pragma once

#include "Dicom/Network/ConnectionParameters.h"

namespace Tessal {
namespace Dicom {

// The program's side of the connection to one peer; the network tasks share it.
class ScuConnection
{
public:
    explicit ScuConnection(const ConnectionParameters &parameters)
        : parameters(parameters)
    {
    }
    virtual ~ScuConnection() = default;

    ScuConnection(const ScuConnection &) = delete;
    ScuConnection &operator=(const ScuConnection &) = delete;

    const ConnectionParameters parameters;
};

} // namespace Dicom
} // namespace Tessal
