#pragma once

#include "Dicom/Network/NetworkResult.h"
#include "Http/ApiError.h"

#include <QJsonObject>

namespace Nimbra::Storage {

// The error record of a failed network operation, and the content of a
// failure event made from it.
ApiError networkResultError(const Tessal::Dicom::NetworkResult &result);
QJsonObject networkFailureStatusJson(const Tessal::Dicom::NetworkResult &result);

} // namespace Nimbra::Storage
