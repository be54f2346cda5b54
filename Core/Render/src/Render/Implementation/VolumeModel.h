#pragma once

#include "ObjectCache/CacheableDataRef.h"
#include "ObjectCache/CacheableObject.h"
#include "Render/VolumeModel.h"

namespace Nimbra::Implementation {

// A finished volume: its description and engine volume either in an
// object-cache entry (volume caching on) or in the model itself.
class VolumeModel final : public Nimbra::VolumeModel
{
public:
    struct Data : public Tessal::CacheableObject
    {
        Tessal::VolumeMetaData metaData;
        Tessal::SlicingInfo slicingInfo;
        QSharedPointer<ZqVolume> volume;
    };

    VolumeModel(const QString &uid, const Tessal::CacheableDataRef &cacheRef);
    VolumeModel(const QString &uid, const Data &data);

    bool isValid() const override;
    Tessal::VolumeMetaData metaData() const override { return data().metaData; }
    QSharedPointer<ZqVolume> sharedVolume() const override { return data().volume; }
    Tessal::SlicingInfo slicingInfo() const override { return data().slicingInfo; }

private:
    const Data &data() const;

    const Tessal::CacheableDataRef m_cacheRef;
    Data m_data;
};

} // namespace Nimbra::Implementation
