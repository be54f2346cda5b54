/*
 * Binds the device-backed container to a file path, giving an unopened QFile for parsing and
 * clones over the same path.
 */
#include "Dicom/Dcmtk/DcmtkObjectFile.h"

#include <QFile>

namespace Tessal {
namespace Dicom {

DcmtkObjectFile::DcmtkObjectFile(const QString &path)
    : ObjectFile(path)
{
}

DcmtkObjectFile::~DcmtkObjectFile() = default;

std::unique_ptr<ObjectContainer> DcmtkObjectFile::clone() const
{
    // The clone starts unopened; it shares only the path.
    return std::make_unique<DcmtkObjectFile>(fileName());
}

bool DcmtkObjectFile::copyTo(const QString &path) const
{
    return QFile::copy(fileName(), path);
}

std::unique_ptr<QIODevice> DcmtkObjectFile::createDevice() const
{
    return std::make_unique<QFile>(fileName());
}

} // namespace Dicom
} // namespace Tessal
