#pragma once

#include "Imaging/3D/Matrix4x4d.h"
#include "Imaging/3D/SlicingInfo.h"
#include "Imaging/3D/VolumeMaskEditor.h"
#include "Imaging/3D/VolumeModel.h"

#include <QString>

namespace Nimbra {

// A finished volume of a data context, known by its volume uid.
class VolumeModel : public Tessal::VolumeModel
{
public:
    explicit VolumeModel(const QString &uid);
    ~VolumeModel() override;

    virtual Tessal::SlicingInfo slicingInfo() const = 0;
    // A new editor over this volume: nothing cut, an empty queue.
    virtual Tessal::VolumeMaskEditor maskEditor() const;

    QString uid() const { return m_uid; }
    // The engine's matrix of the volume (spacing over the longest edge,
    // centred); sixteen zeros without a volume.
    Tessal::Matrix4x4d unitMatrix() const;

private:
    const QString m_uid;
};

} // namespace Nimbra
