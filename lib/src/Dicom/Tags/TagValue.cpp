/*
 * Registers the unread-value marker with the meta-type system once, builds marker variants, and
 * compares tag values on value, VR and length together.
 */
#include "Dicom/Tags/TagValue.h"

#include <atomic>

namespace Tessal {
namespace Dicom {

int UnreadTagValue::metaTypeId()
{
    static std::atomic<int> id{0};
    int cached = id.load(std::memory_order_acquire);
    if (cached == 0) {
        cached = qRegisterMetaType<UnreadTagValue>("Tessal::Dicom::UnreadTagValue");
        // Markers carry no data, so any two compare equal.
        QMetaType::registerEqualsComparator<UnreadTagValue>();
        id.store(cached, std::memory_order_release);
    }
    return cached;
}

QVariant UnreadTagValue::variant()
{
    // A null copy pointer makes QVariant default-construct the marker.
    return QVariant(metaTypeId(), nullptr);
}

bool isUnreadTagValue(const QVariant &value)
{
    return value.userType() == UnreadTagValue::metaTypeId();
}

bool operator==(const TagValue &a, const TagValue &b)
{
    // QVariant equality on user types depends on registered comparators, which is why the marker
    // registers one.
    return a.vr == b.vr && a.length == b.length && a.value == b.value;
}

} // namespace Dicom
} // namespace Tessal
