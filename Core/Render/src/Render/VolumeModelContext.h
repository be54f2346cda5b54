#pragma once

#include "ObjectCache/CacheableDataRef.h"
#include "ObjectCache/ObjectCacheEntry.h"
#include "Render/Implementation/VolumeModel.h"
#include "Render/VolumeLoadingContext.h"

#include <memory>

namespace Nimbra {

// One announced volume of a data context: loading, finished or failed. The
// data context's mutex guards every field.
class VolumeModelContext
{
public:
    VolumeModelContext() = default;
    ~VolumeModelContext();
    VolumeModelContext(const VolumeModelContext &) = delete;
    VolumeModelContext &operator=(const VolumeModelContext &) = delete;

    // Ends the fill of the cache entry this context took, if any, and gives
    // back the bytes it reserved, so that others may build the volume.
    void endFill();

    std::shared_ptr<VolumeLoadingContext> loadingContext;
    std::shared_ptr<Implementation::VolumeModel> model;
    // The storage role's stamp of the slices' owner and files.
    QString source;
    Tessal::CacheableDataRef cacheRef;
    Tessal::ObjectCacheEntry *fillEntry = nullptr;
    qint64 reservedBytes = 0;
    // Set while an operation works outside the mutex, and from a failure on.
    bool busy = false;
};

} // namespace Nimbra
