#pragma once

#include <QFile>
#include <QString>

namespace Nimbra {
namespace Implementation {

// Owns the log file and appends finished lines to it, rotating first when the
// concrete writer says so. It has no lock of its own: the log calls it only
// under its buffer mutex.
class LogFileRotateWriter
{
public:
    LogFileRotateWriter();
    virtual ~LogFileRotateWriter();

    LogFileRotateWriter(const LogFileRotateWriter &) = delete;
    LogFileRotateWriter &operator=(const LogFileRotateWriter &) = delete;

    virtual bool open(const QString &path);
    virtual bool needsRotation() = 0;
    // Called with the file closed; on return the file under the log's name
    // may be a fresh one or, when the move failed, still the old one.
    virtual void rotate() = 0;

    void write(const char *data, qint64 length);
    void flush();
    void close();
    bool isOpen() const;
    QString fileName() const;
    QString errorString() const;

protected:
    // Opens the file under the given name for appending, creating it.
    bool openFile(const QString &path);
    void setErrorString(const QString &text);

private:
    QFile m_file;
    QString m_errorString;
};

} // namespace Implementation
} // namespace Nimbra
