#include "Listener/ReceivedStudies.h"

namespace Nimbra::Storage {

// Without remote study contexts nothing can take a study: every object is
// refused and its file removed.
std::shared_ptr<ReceivingStudies> receivingStudies() { return nullptr; }

} // namespace Nimbra::Storage
