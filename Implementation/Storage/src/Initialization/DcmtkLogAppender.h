#pragma once

#include <dcmtk/oflog/appender.h>

namespace Nimbra::Storage::Initialization {

// Hands each DCMTK log event to the program log at the matching level.
class DcmtkLogAppender final : public dcmtk::log4cplus::Appender
{
public:
    DcmtkLogAppender();
    ~DcmtkLogAppender() override;

    void close() override;

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent &event) override;
};

} // namespace Nimbra::Storage::Initialization
