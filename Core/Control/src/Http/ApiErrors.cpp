/*
 * Builds the API error values declared in the header, each wrapping a fixed code word; only the
 * storage integrity error also carries a message from the caller.
 */
#include "Http/ApiErrors.h"

namespace Nimbra {
namespace Errors {

ApiError invalidStudySource()
{
    return ApiError(QStringLiteral("invalidStudySource"));
}

ApiError nodeNotFound()
{
    return ApiError(QStringLiteral("nodeNotFound"));
}

ApiError sessionTypeProhibited()
{
    return ApiError(QStringLiteral("sessionTypeProhibited"));
}

ApiError settingsNameIsTooLong()
{
    return ApiError(QStringLiteral("settingsNameIsTooLong"));
}

ApiError settingNotExists()
{
    return ApiError(QStringLiteral("settingNotExists"));
}

// The only factory here with a second argument, so the caller's message travels with the code
// word.
ApiError storageNodeIntegrityError(const QString &message)
{
    return ApiError(QStringLiteral("storageNodeIntegrityError"), message);
}

ApiError studyIdentifierRequired()
{
    return ApiError(QStringLiteral("studyIdentifierRequired"));
}

} // namespace Errors
} // namespace Nimbra
