#pragma once

#include <QJsonObject>

namespace Nimbra::Storage {

// What one receiver of study data must get anonymized: the study data, the
// series data and the tag values.
class AnonymizationFlags
{
public:
    AnonymizationFlags() = default;
    AnonymizationFlags(bool study, bool series, bool tags) : study(study), series(series), tags(tags) {}

    bool study = false;
    bool series = false;
    bool tags = false;

    // Anything but {"required": true} under a key reads as not required.
    static AnonymizationFlags fromJson(const QJsonObject &object);
    // Only the required levels are written.
    QJsonObject toJson() const;
    // A level stays required only when both sides require it: a receiver
    // registered once without a requirement keeps none.
    void merge(const AnonymizationFlags &other);
    int mask() const;

    bool operator==(const AnonymizationFlags &other) const;
    bool operator!=(const AnonymizationFlags &other) const { return !(*this == other); }
};

} // namespace Nimbra::Storage
