#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace Nimbra {

// A byte count, or "unlimited" as -1. False, after logging why, for any
// other value.
bool readSizeLimit(const QJsonObject &configuration, const QString &key, qint64 &out);

} // namespace Nimbra
