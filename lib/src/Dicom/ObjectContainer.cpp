/*
 * Counts opens and closes of a container so the subclass hooks load the object once and release it
 * once, and copies the object's bytes to a file. The mutex guards only the count and the hooks run
 * under it. Readers and copyTo go straight to the subclass.
 */
#include "Dicom/ObjectContainer.h"

#include <QFile>

namespace Tessal {
namespace Dicom {

ObjectContainer::~ObjectContainer() = default;

bool ObjectContainer::open(int flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Post-increment: only the call that finds the count at zero reaches openImplementation; every
    // later call just adds one and succeeds.
    if (m_openCount++ > 0)
        return true;
    if (!openImplementation(flags)) {
        // A failed first open puts the count back to zero and still calls closeImplementation, so
        // that hook must cope with a half-done open.
        m_openCount = 0;
        closeImplementation();
        return false;
    }
    return true;
}

void ObjectContainer::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A close with no matching open does nothing, so the count never goes below zero.
    if (m_openCount > 0 && --m_openCount == 0)
        closeImplementation();
}

bool ObjectContainer::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openCount > 0;
}

bool ObjectContainer::copyTo(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = writeTo(&file);
    file.close();
    // A failed write removes the truncated file, which is why copyTo leaves nothing behind on
    // failure.
    if (!written)
        file.remove();
    return written;
}

} // namespace Dicom
} // namespace Tessal
