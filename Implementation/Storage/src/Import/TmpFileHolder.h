#pragma once

#include <QFile>
#include <QString>

namespace Nimbra::Storage {

// The uploaded archive file, shared by the zip intake and its import thread:
// removed when both have let go, whatever the outcome. Empty until the file
// was opened for writing.
class TmpFileHolder
{
public:
    TmpFileHolder() = default;
    ~TmpFileHolder()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }

    TmpFileHolder(const TmpFileHolder &) = delete;
    TmpFileHolder &operator=(const TmpFileHolder &) = delete;

    void setPath(const QString &path) { m_path = path; }
    QString path() const { return m_path; }

private:
    QString m_path;
};

} // namespace Nimbra::Storage
