#pragma once

#include <QString>
#include <QtGlobal>

namespace Nimbra {

// Qt's own diagnostics go into the program log.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace Nimbra
