#pragma once

#include "Dicom/ObjectContainer.h"

#include <memory>

class DcmFileFormat;

namespace Tessal {
namespace Dicom {

// A DICOM file on disk. Large values stay in the file until first used.
class DcmtkObjectFile : public ObjectContainer
{
public:
    explicit DcmtkObjectFile(const QString &path);
    ~DcmtkObjectFile() override;

    QString fileName() const { return m_path; }
    std::shared_ptr<DcmFileFormat> fileFormat() const { return m_fileFormat; }

    int64_t size() const override;
    std::unique_ptr<ObjectContainer> clone() const override;
    std::shared_ptr<DicomTagReader> tagReader(const QString &characterSet) const override;
    std::shared_ptr<DicomTagReader> metaHeaderTagReader(const QString &characterSet) const override;
    QString name() const override { return m_path; }

protected:
    bool openImplementation(int flags) override;
    void closeImplementation() override;

private:
    QString m_path;
    std::shared_ptr<DcmFileFormat> m_fileFormat;
};

} // namespace Dicom
} // namespace Tessal
