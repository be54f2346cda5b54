#pragma once

#include "Dicom/ObjectNamedFile.h"

#include <QDir>

namespace Tessal {
namespace Dicom {

// An object that is a file of its own on disk.
class ObjectFile : public ObjectNamedFile
{
public:
    explicit ObjectFile(const QString &path)
        : m_path(QDir::toNativeSeparators(path))
    {
    }

    QString fileName() const override { return m_path; }

private:
    QString m_path;
};

} // namespace Dicom
} // namespace Tessal
