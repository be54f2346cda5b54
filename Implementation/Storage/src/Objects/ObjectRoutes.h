#pragma once

namespace Nimbra::Storage {

// The routes that read objects of a study, capture new ones and download
// studies and videos.
void registerObjectRoutes();

} // namespace Nimbra::Storage
