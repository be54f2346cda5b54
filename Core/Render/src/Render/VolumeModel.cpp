/*
 * Base for finished volumes. The mask editor is built from the model's metadata and shared volume,
 * and unitMatrix asks the engine for the volume's matrix, leaving zeros when there is no volume.
 */
#include "Render/VolumeModel.h"

namespace Nimbra {

VolumeModel::VolumeModel(const QString &uid)
    : m_uid(uid)
{
}

VolumeModel::~VolumeModel() = default;

Tessal::VolumeMaskEditor VolumeModel::maskEditor() const
{
    return Tessal::VolumeMaskEditor(metaData(), sharedVolume());
}

Tessal::Matrix4x4d VolumeModel::unitMatrix() const
{
    double m[16] = {};
    const QSharedPointer<ZqVolume> engineVolume = sharedVolume();
    if (engineVolume)
        zqGetVolumeMatrix(engineVolume.data(), m);
    return Tessal::Matrix4x4d(m);
}

} // namespace Nimbra
