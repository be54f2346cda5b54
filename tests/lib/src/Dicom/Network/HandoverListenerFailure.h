#pragma once

#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketHandover.h"

#include <cerrno>

// While it lives, association requests cannot open the loopback listener
// that hands their connection to DCMTK, as when loopback is down.
class HandoverListenerFailure
{
public:
    explicit HandoverListenerFailure(int error = EADDRNOTAVAIL)
    {
        DcmtkOverride::SocketHandover::setListenerFailure(error);
    }
    ~HandoverListenerFailure() { DcmtkOverride::SocketHandover::setListenerFailure(0); }

    HandoverListenerFailure(const HandoverListenerFailure &) = delete;
    HandoverListenerFailure &operator=(const HandoverListenerFailure &) = delete;
};
