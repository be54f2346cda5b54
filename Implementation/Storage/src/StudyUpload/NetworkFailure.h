#pragma once

#include "Dicom/Network/NetworkResult.h"

#include <QJsonObject>

namespace Nimbra::Storage {

// The content of a failure event made from a failed network operation.
QJsonObject networkFailureStatusJson(const Tessal::Dicom::NetworkResult &result);

} // namespace Nimbra::Storage
