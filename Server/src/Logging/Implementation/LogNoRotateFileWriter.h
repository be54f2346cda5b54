#pragma once

#include "Logging/Implementation/LogFileRotateWriter.h"

namespace Nimbra {
namespace Implementation {

// Appends to the one log file for the whole run.
class LogNoRotateFileWriter : public LogFileRotateWriter
{
public:
    LogNoRotateFileWriter();

    bool needsRotation() override;
    void rotate() override;
};

} // namespace Implementation
} // namespace Nimbra
