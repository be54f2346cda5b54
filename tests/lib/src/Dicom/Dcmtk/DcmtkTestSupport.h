/*
 * Shared helpers for the DCMTK tests: locating pydicom's installed sample data, capturing log
 * output, and running Python with pydicom as a child process. CapturedLog installs a recording log
 * for its lifetime. runPython and makeZip block until Python finishes and signal failure by empty
 * output or false.
 */
#pragma once

#include "Log/Log.h"

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace DcmtkTest {

inline QString sample(const QString &relativePath)
{
    // An empty string means the file is absent, and callers use it as the signal to skip.
    const QString path = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/") + relativePath;
    return QFileInfo::exists(path) ? path : QString();
}

// Keeps every line logged while it lives.
class CapturedLog
{
public:
    CapturedLog()
    {
        // The global log takes ownership of the recorder, while this object keeps a share of the
        // same line list so the lines stay readable here.
        Tessal::Log::setInstance(std::make_unique<Recorder>(m_shared));
    }
    ~CapturedLog() { Tessal::Log::resetInstance(); }

    // Returns a copy made under the lock, so callers can iterate while logging continues.
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return m_shared->lines;
    }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines())
            if (line.contains(text))
                return true;
        return false;
    }

private:
    struct Shared
    {
        // Guards the list between the recorder's write() and lines().
        mutable std::mutex mutex;
        QStringList lines;
    };
    class Recorder : public Tessal::Log
    {
    public:
        explicit Recorder(std::shared_ptr<Shared> shared)
            : Tessal::Log(Tessal::Log::Debug)
            , m_shared(std::move(shared))
        {
        }
        void flush() override {}
        // Every message is kept whatever its level, and each write reports success.
        bool write(int, const QString &message) override
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->lines.append(message);
            return true;
        }

    private:
        std::shared_ptr<Shared> m_shared;
    };

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// Runs Debian's python (with pydicom) on a script; its standard output.
inline QByteArray runPython(const QString &script, const QStringList &arguments = QStringList())
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    // A failure to start, a timeout after 60 s or a nonzero exit all give an empty array.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

// Writes a deflated zip holding each file under its entry name.
inline bool makeZip(const QString &zipPath, const std::vector<std::pair<QString, QString>> &entries)
{
    // The arguments after the zip path come in pairs: the file to add, then its entry name.
    QStringList arguments{zipPath};
    for (const auto &entry : entries)
        arguments << entry.first << entry.second;
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "args = sys.argv[2:]\n"
        "for i in range(0, len(args), 2): z.write(args[i], args[i + 1])\n"
        "z.close()\n"
        "print('ok')\n");
    // Only a script that reaches its final print outputs ok, so any Python error yields false.
    return runPython(script, arguments).trimmed() == "ok";
}

} // namespace DcmtkTest
