#pragma once

#include "Dicom/Dcmtk/DcmtkObjectDevice.h"
#include "Dicom/ObjectFile.h"

namespace Tessal {
namespace Dicom {

// A DICOM file on disk. Large values stay in the file until first used.
class DcmtkObjectFile : public DcmtkObjectDevice, public ObjectFile
{
public:
    explicit DcmtkObjectFile(const QString &path);
    ~DcmtkObjectFile() override;

    std::unique_ptr<ObjectContainer> clone() const override;
    QString name() const override { return fileName(); }
    // A byte copy; fails when the target exists.
    bool copyTo(const QString &path) const override;

protected:
    std::unique_ptr<QIODevice> createDevice() const override;
};

} // namespace Dicom
} // namespace Tessal
