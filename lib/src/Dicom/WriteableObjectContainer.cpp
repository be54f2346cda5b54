#include "Dicom/WriteableObjectContainer.h"

namespace Tessal {
namespace Dicom {

WriteableObjectContainer::~WriteableObjectContainer() = default;

} // namespace Dicom
} // namespace Tessal
