#pragma once

#include "Http/Result.h"
#include "StorageDatabase/StudyRecord.h"

#include <QTimeZone>
#include <QVector>

namespace Tessal::Dicom {
class TagQuery;
}

namespace Nimbra::Storage::Database {

// Appends the user's studies that match the filter, in the database's order.
// The zone applies to import dates; an invalid one means the server's.
Result filterStudies(int userId, const Tessal::Dicom::TagQuery &filter, const QTimeZone &zone,
                     QVector<StudyRecord> *studies);

} // namespace Nimbra::Storage::Database
