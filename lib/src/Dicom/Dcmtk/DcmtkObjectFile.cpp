#include "Dicom/Dcmtk/DcmtkObjectFile.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/DicomLog.h"

#include <QDir>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

namespace Tessal {
namespace Dicom {

namespace {

// Values longer than this are read from the file when first used.
constexpr Uint32 maximumReadLength = 4096;

} // namespace

DcmtkObjectFile::DcmtkObjectFile(const QString &path)
    : m_path(QDir::toNativeSeparators(path))
{
}

DcmtkObjectFile::~DcmtkObjectFile() = default;

int64_t DcmtkObjectFile::size() const
{
    return QFileInfo(m_path).size();
}

std::unique_ptr<ObjectContainer> DcmtkObjectFile::clone() const
{
    return std::make_unique<DcmtkObjectFile>(m_path);
}

std::shared_ptr<DicomTagReader> DcmtkObjectFile::tagReader(const QString &characterSet) const
{
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<DcmtkDicomTagReader>(m_fileFormat->getDataset(), characterSet);
}

std::shared_ptr<DicomTagReader> DcmtkObjectFile::metaHeaderTagReader(const QString &characterSet) const
{
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<DcmtkDicomTagReader>(m_fileFormat->getMetaInfo(), characterSet);
}

bool DcmtkObjectFile::openImplementation(int flags)
{
    if (!QFileInfo(m_path).isFile()) {
        logError(__FILE__, __LINE__, QStringLiteral("failed to open object container: %1 (%2)").arg(m_path, "no such file"));
        return false;
    }
    m_fileFormat = std::make_shared<DcmFileFormat>();
    const OFCondition status = m_fileFormat->loadFile(QFile::encodeName(m_path).constData(), EXS_Unknown,
                                                      EGL_noChange, maximumReadLength);
    if (status.good())
        return true;
    if (!(flags & 1))
        logError(__FILE__, __LINE__,
                 QStringLiteral("failed to load dicom object from container: %1 (%2)")
                     .arg(m_path, QString::fromLocal8Bit(status.text())));
    return false;
}

void DcmtkObjectFile::closeImplementation()
{
    m_fileFormat.reset();
}

} // namespace Dicom
} // namespace Tessal
