/*
 * Serves a finished volume's metadata, slicing info and engine volume either from an object-cache
 * entry or from a local copy. data() uses the cache object when it is a Data and otherwise falls
 * back to the local copy.
 */
#include "Render/Implementation/VolumeModel.h"

namespace Nimbra::Implementation {

VolumeModel::VolumeModel(const QString &uid, const Tessal::CacheableDataRef &cacheRef)
    : Nimbra::VolumeModel(uid)
    , m_cacheRef(cacheRef)
{
}

VolumeModel::VolumeModel(const QString &uid, const Data &data)
    : Nimbra::VolumeModel(uid)
{
    // Only the three fields are copied, not the CacheableObject base.
    m_data.metaData = data.metaData;
    m_data.slicingInfo = data.slicingInfo;
    m_data.volume = data.volume;
}

bool VolumeModel::isValid() const
{
    // Any cache object, or a local volume, counts as valid.
    return m_cacheRef.object() != nullptr || !m_data.volume.isNull();
}

const VolumeModel::Data &VolumeModel::data() const
{
    if (const auto *cached = dynamic_cast<const Data *>(m_cacheRef.object()))
        return *cached;
    return m_data;
}

} // namespace Nimbra::Implementation
