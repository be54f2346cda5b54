/*
 * needsRotation always answers false, so write never closes, rotates or reopens the file.
 */
#include "Logging/Implementation/LogNoRotateFileWriter.h"

namespace Nimbra {
namespace Implementation {

LogNoRotateFileWriter::LogNoRotateFileWriter() = default;

bool LogNoRotateFileWriter::needsRotation()
{
    return false;
}

void LogNoRotateFileWriter::rotate()
{
}

} // namespace Implementation
} // namespace Nimbra
