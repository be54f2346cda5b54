#pragma once

#include "Http/ApiError.h"

namespace Nimbra::Storage {

// The storage role's own code words; the browser switches on them, so they
// are spelled exactly as clients expect them (typos included).
ApiError invalidScuError();
ApiError nodeScuNotFoundError();
ApiError scuAlreadyExisitsError();
ApiError studyNotFoundError();
ApiError unableToChangeDefaultScuError();
ApiError userScuNotFoundError();

} // namespace Nimbra::Storage
