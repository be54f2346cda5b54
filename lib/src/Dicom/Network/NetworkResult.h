#pragma once

#include <QString>

namespace Tessal {
class MethodController;

namespace Dicom {

// The outcome of one network operation.
struct NetworkResult
{
    enum Kind : int {
        Success = 0,
        Failure = 1,
        RequestFailed = 2,
        Rejected = 3,
        TcpConnectionFailed = 4,
        Stopped = 5,
        CanceledByPeer = 6,
        CGetFailureStatus = 7,
        CMoveFailureStatus = 8,
        CStoreFailureStatus = 9,
        NoAcceptablePresentationContext = 10,
    };

    int kind = Success;
    QString message;
    int dimseStatus = -1;
    // For a rejection: result in bits 0-7, source in bits 8-15, reason in bits 16-31.
    int detail = 0;

    bool isSuccess() const { return kind == Success; }
};

// Logs "source:line message" at error level (the source is the caller's
// __FILE__), reports the message to the controller when there is one and
// returns {kind, message, -1, 0}.
NetworkResult makeNetworkError(const char *source,
                               int line,
                               int kind,
                               const QString &message,
                               MethodController *controller);

} // namespace Dicom
} // namespace Tessal
