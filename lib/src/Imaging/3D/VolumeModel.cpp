#include "Imaging/3D/VolumeModel.h"

namespace Tessal {

VolumeModel::~VolumeModel() = default;

bool VolumeModel::isValid() const
{
    return volume() != nullptr;
}

ZqVolume *VolumeModel::volume() const
{
    return sharedVolume().data();
}

} // namespace Tessal
