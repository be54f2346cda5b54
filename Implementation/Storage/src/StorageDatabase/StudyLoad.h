#pragma once

#include "Http/Result.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace Nimbra::Storage {
class DicomStudy;
}

namespace Nimbra::Storage::Database {

// Rebuilds a stored study with all its series (an empty list) or the listed
// ones; into the given study when it holds one. What was built before a
// failure stays in the study.
Result loadStudy(int userId, const QString &studyUid, const QStringList &seriesUids,
                 std::shared_ptr<DicomStudy> &study);

} // namespace Nimbra::Storage::Database
