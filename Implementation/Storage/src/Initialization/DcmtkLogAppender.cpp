/*
 * Bridges DCMTK's logging into the program log. The appender turns each event's UTF-8 message into
 * a QString and forwards it at a mapped level. The install function replaces every appender of
 * DCMTK's root logger with one bridge, set to the level a word names. Removing the bridge drops
 * all root appenders, which leaves DCMTK with no output at all.
 */
#include "Initialization/DcmtkLogAppender.h"
#include "Initialization/DcmtkLogBridge.h"

#include "Log/Log.h"

#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

namespace Nimbra::Storage {

namespace Initialization {

DcmtkLogAppender::DcmtkLogAppender()
{
    setName(DCMTK_LOG4CPLUS_TEXT("DcmtkLogAppender"));
}

DcmtkLogAppender::~DcmtkLogAppender()
{
    // Runs the base appender's closing steps while this object is still whole, as log4cplus
    // appenders do in their destructors.
    destructorImpl();
}

// Nothing is held here, so closing has nothing to release.
void DcmtkLogAppender::close()
{
}

void DcmtkLogAppender::append(const dcmtk::log4cplus::spi::InternalLoggingEvent &event)
{
    const dcmtk::log4cplus::tstring &text = event.getMessage();
    // The length is passed along, so the conversion does not depend on a terminating zero.
    const QString message = QString::fromUtf8(text.c_str(), int(text.length()));
    // Fatal, debug and trace lines of DCMTK are detail for this program.
    switch (event.getLogLevel()) {
    case dcmtk::log4cplus::INFO_LOG_LEVEL: Tessal::Log::info(message); break;
    case dcmtk::log4cplus::WARN_LOG_LEVEL: Tessal::Log::warning(message); break;
    case dcmtk::log4cplus::ERROR_LOG_LEVEL: Tessal::Log::error(message); break;
    default: Tessal::Log::debug(message); break;
    }
}

} // namespace Initialization

int dcmtkLogLevelValue(const QString &levelWord)
{
    const QString word = levelWord.toLower();
    if (word == QLatin1String("fatal"))
        return dcmtk::log4cplus::FATAL_LOG_LEVEL;
    if (word == QLatin1String("error"))
        return dcmtk::log4cplus::ERROR_LOG_LEVEL;
    if (word == QLatin1String("warn") || word == QLatin1String("warning"))
        return dcmtk::log4cplus::WARN_LOG_LEVEL;
    if (word == QLatin1String("info"))
        return dcmtk::log4cplus::INFO_LOG_LEVEL;
    if (word == QLatin1String("debug"))
        return dcmtk::log4cplus::DEBUG_LOG_LEVEL;
    if (word == QLatin1String("trace") || word == QLatin1String("all"))
        return dcmtk::log4cplus::TRACE_LOG_LEVEL;
    // Unknown words map to off, which the installer takes as "no bridge".
    return dcmtk::log4cplus::OFF_LOG_LEVEL;
}

void installDcmtkLogBridge(const QString &levelWord)
{
    dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
    // This runs before the level check, so even an unknown word removes DCMTK's default console
    // output.
    root.removeAllAppenders();
    const int level = dcmtkLogLevelValue(levelWord);
    if (level == dcmtk::log4cplus::OFF_LOG_LEVEL)
        return;
    // The shared pointer owns the appender from here on.
    root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new Initialization::DcmtkLogAppender()));
    root.setLogLevel(level);
}

void removeDcmtkLogBridge()
{
    dcmtk::log4cplus::Logger::getRoot().removeAllAppenders();
}

} // namespace Nimbra::Storage
