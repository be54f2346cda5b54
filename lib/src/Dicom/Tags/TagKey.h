/*
 * A tag as a 16-bit group and element; combined packs both into one 32-bit number that orders and
 * hashes keys, so sorting runs by group, then element.
 */
#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace Tessal {
namespace Dicom {

struct TagKey
{
    quint16 group = 0;
    quint16 element = 0;

    constexpr TagKey() = default;
    constexpr TagKey(quint16 g, quint16 e)
        : group(g)
        , element(e)
    {
    }

    // (0x0028, 0x0010) gives 0x00280010.
    constexpr quint32 combined() const { return (quint32(group) << 16) | element; }

    // "(gggg, eeee)" in lower-case hexadecimal, as messages write a key.
    QString toString() const;

    static int metaTypeId();
};

constexpr bool operator==(const TagKey &a, const TagKey &b)
{
    return a.group == b.group && a.element == b.element;
}

constexpr bool operator!=(const TagKey &a, const TagKey &b)
{
    return !(a == b);
}

constexpr bool operator<(const TagKey &a, const TagKey &b)
{
    return a.combined() < b.combined();
}

inline uint qHash(const TagKey &key, uint seed = 0)
{
    return ::qHash(key.combined(), seed);
}

} // namespace Dicom
} // namespace Tessal

// Lets QVariant hold keys; the primitive-type flag lets Qt containers copy them as raw bytes.
Q_DECLARE_METATYPE(Tessal::Dicom::TagKey)
Q_DECLARE_TYPEINFO(Tessal::Dicom::TagKey, Q_PRIMITIVE_TYPE);
