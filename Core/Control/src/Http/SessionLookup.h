#pragma once

#include "Http/ApiError.h"
#include "Http/Result.h"

#include <QtGlobal>

#include <memory>

namespace Nimbra {

class HttpRequestParser;

namespace Control {

class Session;

// Provided by the session layer: identifies the request's control session
// by the id (when above 0, else from the query or cookie) and checks its key.
// Failures come back as kind 12 with "no session", "session not found",
// "invalid session" or "invalid session data".
Result findRequestSession(HttpRequestParser &request, qint64 sessionId, std::shared_ptr<Session> &session);

// The "invalidSessionType" error of a session of the wrong type.
ApiError invalidSessionTypeError();

} // namespace Control
} // namespace Nimbra
