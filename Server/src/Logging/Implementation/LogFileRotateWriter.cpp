/*
 * Holds the one QFile the log appends to. Before each write, write asks the subclass through
 * needsRotation whether to close, rotate and reopen the file. Open errors are kept as text for
 * errorString.
 */
#include "Logging/Implementation/LogFileRotateWriter.h"

namespace Nimbra {
namespace Implementation {

LogFileRotateWriter::LogFileRotateWriter() = default;

LogFileRotateWriter::~LogFileRotateWriter()
{
    close();
}

bool LogFileRotateWriter::open(const QString &path)
{
    if (path.isEmpty()) {
        setErrorString(QStringLiteral("file path is empty"));
        return false;
    }
    return openFile(path);
}

bool LogFileRotateWriter::openFile(const QString &path)
{
    // Opening another path closes the current file first.
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        setErrorString(m_file.errorString());
        return false;
    }
    return true;
}

void LogFileRotateWriter::write(const char *data, qint64 length)
{
    if (needsRotation()) {
        // Closed before rotate so the subclass can move the file. The QFile keeps its name, so the
        // reopen below targets the log's own path. If that reopen fails, this write and later ones
        // are dropped while isOpen is false.
        close();
        rotate();
        // Append, never truncate: when the move failed the old content is
        // still under this name and must be kept.
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    if (m_file.isOpen())
        m_file.write(data, length);
}

void LogFileRotateWriter::flush()
{
    if (m_file.isOpen())
        m_file.flush();
}

void LogFileRotateWriter::close()
{
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

bool LogFileRotateWriter::isOpen() const
{
    return m_file.isOpen();
}

QString LogFileRotateWriter::fileName() const
{
    return m_file.fileName();
}

QString LogFileRotateWriter::errorString() const
{
    return m_errorString;
}

void LogFileRotateWriter::setErrorString(const QString &text)
{
    m_errorString = text;
}

} // namespace Implementation
} // namespace Nimbra
