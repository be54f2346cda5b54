/*
 * Implements the capture by adding a RecordingAppender to DCMTK's dcmtk.dcmnet logger. The
 * constructor saves the logger's level and additivity, attaches the appender, turns additivity off
 * and sets TRACE. The destructor removes that same appender and restores both saved values. The
 * appender and the capture share one Lines object through a shared_ptr, so the lines live as long
 * as either of them. Its mutex guards appends from logging threads against reads and clears from
 * the test.
 */
#include "DcmnetLogCapture.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <mutex>

namespace log4cplus = dcmtk::log4cplus;

namespace {

struct Lines
{
    mutable std::mutex mutex;
    QStringList lines;
};

class RecordingAppender final : public log4cplus::Appender
{
public:
    explicit RecordingAppender(std::shared_ptr<Lines> lines)
        : m_lines(std::move(lines))
    {
        setName(DCMTK_LOG4CPLUS_TEXT("DcmnetLogCapture"));
    }
    // log4cplus appenders call destructorImpl in their own destructor so that closing runs while
    // the derived object still exists.
    ~RecordingAppender() override { destructorImpl(); }

    // There is nothing to close, since the lines stay in memory.
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override
    {
        const log4cplus::tstring &text = event.getMessage();
        std::lock_guard<std::mutex> lock(m_lines->mutex);
        // Only the message text is kept, without level or logger name, so count compares against
        // the bare text.
        m_lines->lines.append(QString::fromUtf8(text.c_str(), int(text.length())));
    }

private:
    std::shared_ptr<Lines> m_lines;
};

log4cplus::Logger dcmnetLogger()
{
    return log4cplus::Logger::getInstance(DCMTK_LOG4CPLUS_TEXT("dcmtk.dcmnet"));
}

} // namespace

struct DcmnetLogCapture::State
{
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    log4cplus::SharedAppenderPtr appender;
    log4cplus::LogLevel level = log4cplus::NOT_SET_LOG_LEVEL;
    bool additive = true;
};

DcmnetLogCapture::DcmnetLogCapture()
    : m_state(std::make_unique<State>())
{
    log4cplus::Logger logger = dcmnetLogger();
    m_state->level = logger.getLogLevel();
    m_state->additive = logger.getAdditivity();
    m_state->appender = log4cplus::SharedAppenderPtr(new RecordingAppender(m_state->lines));
    logger.addAppender(m_state->appender);
    // With additivity off, lines stop at this logger and do not reach the root logger's console
    // output.
    logger.setAdditivity(false);
    logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
}

DcmnetLogCapture::~DcmnetLogCapture()
{
    log4cplus::Logger logger = dcmnetLogger();
    logger.removeAppender(m_state->appender);
    logger.setAdditivity(m_state->additive);
    logger.setLogLevel(m_state->level);
}

QStringList DcmnetLogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_state->lines->mutex);
    // Returns a copy made under the lock, so callers read it without holding the mutex.
    return m_state->lines->lines;
}

int DcmnetLogCapture::count(const QString &text) const
{
    return lines().count(text);
}

void DcmnetLogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_state->lines->mutex);
    m_state->lines->lines.clear();
}
