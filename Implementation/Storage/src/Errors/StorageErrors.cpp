#include "Errors/StorageErrors.h"

namespace Nimbra::Storage {

ApiError invalidScuError()
{
    return ApiError(QStringLiteral("invalidScu"));
}

ApiError nodeScuNotFoundError()
{
    return ApiError(QStringLiteral("nodeScuNotFound"));
}

ApiError scuAlreadyExisitsError()
{
    return ApiError(QStringLiteral("scuAlreadyExisits"));
}

ApiError studyNotFoundError()
{
    return ApiError(QStringLiteral("studyNotFound"));
}

ApiError unableToChangeDefaultScuError()
{
    return ApiError(QStringLiteral("unableToChangeDefaultScu"));
}

ApiError userScuNotFoundError()
{
    return ApiError(QStringLiteral("userScuNotFound"));
}

} // namespace Nimbra::Storage
