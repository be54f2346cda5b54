#pragma once

#include "Http/ApiError.h"

#include <QByteArray>

namespace Nimbra {
namespace Control {

ApiError authenticationFailureError();
ApiError userRecordDisabledError();
ApiError accountTemporaryBlockedError(float remainingSeconds);
ApiError noRenderNodesError();
ApiError storageNodeNotAvailableError();
// A node's refusal: its JSON error as the nested error when it answered
// JSON, else its reply text as the message; the status as details.
ApiError renderNodeError(int status, const QString &message, const QByteArray &replyBody,
                         const QByteArray &replyHeaders);
ApiError storageNodeError(int status, const QString &message, const QByteArray &replyBody,
                          const QByteArray &replyHeaders);
ApiError storageNodeError(int status, const QString &message, const ApiError &nested);

} // namespace Control
} // namespace Nimbra
