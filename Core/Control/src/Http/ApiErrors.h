#pragma once

#include "Database/DatabaseErrors.h"
#include "Http/ApiError.h"

#include <QString>

namespace Nimbra {
namespace Errors {

// The code words of the user and administrator APIs that neither the
// database layer nor the session layer raises.
ApiError invalidStudySource();
ApiError nodeNotFound();
ApiError sessionTypeProhibited();
ApiError settingsNameIsTooLong();
ApiError settingNotExists();
ApiError storageNodeIntegrityError(const QString &message);
ApiError studyIdentifierRequired();

} // namespace Errors
} // namespace Nimbra
