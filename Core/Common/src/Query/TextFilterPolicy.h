#pragma once

#include <QJsonObject>
#include <QString>

namespace Tessal::Dicom {
class TagQuery;
}

namespace Nimbra {

// How a typed search text becomes a text condition of a study query.
struct TextFilterPolicy
{
    enum Mode : int { Equal = 0, StartsWith = 1, Contains = 2 };

    int mode = StartsWith;
    bool wildcards = true;
    bool caseSensitive = false;

    // The process-wide default; the storage role sets it once from its
    // "study_filter" configuration.
    static TextFilterPolicy defaultPolicy();
    static void setDefault(const TextFilterPolicy &policy);

    // Changes the members whose keys are present.
    void apply(const QJsonObject &object);
    static TextFilterPolicy fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

// Adds the text condition for a field of the query; without a policy the
// process-wide default applies.
void addTextFilter(Tessal::Dicom::TagQuery &filter, int field, const QString &text,
                   const TextFilterPolicy *policy = nullptr);
void addTextFilterWithMode(Tessal::Dicom::TagQuery &filter, int field, const QString &text, int matchMode);

} // namespace Nimbra
