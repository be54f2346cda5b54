#pragma once

#include "Imaging/3D/VolumeMetaData.h"
#include "VolumeEngine/ZqEngine.h"

#include <QSharedPointer>

namespace Tessal {

// A volume held by the render engine, as the volume algorithms see it.
class VolumeModel
{
public:
    VolumeModel() = default;
    virtual ~VolumeModel();
    VolumeModel(const VolumeModel &) = delete;
    VolumeModel &operator=(const VolumeModel &) = delete;

    virtual bool isValid() const;
    virtual VolumeMetaData metaData() const = 0;
    virtual QSharedPointer<ZqVolume> sharedVolume() const = 0;
    // Valid only while another owner keeps the volume: long readers hold
    // sharedVolume instead.
    virtual ZqVolume *volume() const;
};

} // namespace Tessal
