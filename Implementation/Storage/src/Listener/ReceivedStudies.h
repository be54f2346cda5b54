#pragma once

#include "Listener/ReceivingStudy.h"

#include <memory>

namespace Nimbra::Storage {

// The contexts the DICOM listener hands received studies to.
std::shared_ptr<ReceivingStudies> receivingStudies();

} // namespace Nimbra::Storage
