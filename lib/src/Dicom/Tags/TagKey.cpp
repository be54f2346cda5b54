/*
 * Formats keys as text and registers TagKey with the meta-type system once, caching the id in an
 * atomic so later calls skip registration.
 */
#include "Dicom/Tags/TagKey.h"

#include <atomic>

namespace Tessal {
namespace Dicom {

QString TagKey::toString() const
{
    // (0x0010, 0x0020) gives "(0010, 0020)".
    return QStringLiteral("(%1, %2)")
        .arg(group, 4, 16, QLatin1Char('0'))
        .arg(element, 4, 16, QLatin1Char('0'));
}

int TagKey::metaTypeId()
{
    static std::atomic<int> id{0};
    int cached = id.load(std::memory_order_acquire);
    if (cached == 0) {
        cached = qRegisterMetaType<TagKey>("Tessal::Dicom::TagKey");
        QMetaType::registerEqualsComparator<TagKey>();
        id.store(cached, std::memory_order_release);
    }
    return cached;
}

} // namespace Dicom
} // namespace Tessal
