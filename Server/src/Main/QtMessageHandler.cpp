#include "QtMessageHandler.h"

#include "Database/WriteTransaction.h"
#include "Log/Log.h"

namespace Nimbra {

void qtMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
        Tessal::Log::debug(message);
        break;
    case QtWarningMsg:
        // PostgreSQL's driver cannot free the statements of a transaction
        // that a conflict aborted; it is rolled back and run again anyway.
        if (WriteTransaction::isAbandoningAttempt() && message.startsWith(QLatin1String("Unable to free statement")))
            Tessal::Log::debug(message);
        else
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
