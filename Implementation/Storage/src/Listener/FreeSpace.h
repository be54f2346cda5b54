#pragma once

#include <QString>
#include <QtGlobal>

namespace Nimbra::Storage {

// Whether writing into the folder leaves more than the reserve free; a folder
// whose volume cannot be read counts as full. A reserve of 0 never refuses.
bool hasFreeSpaceAbove(const QString &folder, qint64 reserve);

} // namespace Nimbra::Storage
