#include "QtMessageHandler.h"

#include "Log/Log.h"

namespace Nimbra {

void qtMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
        Tessal::Log::debug(message);
        break;
    case QtWarningMsg:
        Tessal::Log::warning(message);
        break;
    case QtInfoMsg:
        Tessal::Log::info(message);
        break;
    default:
        Tessal::Log::error(message);
        break;
    }
}

} // namespace Nimbra
