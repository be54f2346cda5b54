#include "Dicom/ObjectContainer.h"

namespace Tessal {
namespace Dicom {

ObjectContainer::~ObjectContainer() = default;

bool ObjectContainer::open(int flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_openCount++ > 0)
        return true;
    if (!openImplementation(flags)) {
        m_openCount = 0;
        closeImplementation();
        return false;
    }
    return true;
}

void ObjectContainer::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_openCount > 0 && --m_openCount == 0)
        closeImplementation();
}

bool ObjectContainer::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openCount > 0;
}

} // namespace Dicom
} // namespace Tessal
