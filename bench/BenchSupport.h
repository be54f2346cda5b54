#pragma once

// Helpers of the benchmark programs that time their work beside a yardstick
// run by python3 in the same run.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace BenchSupport {

// The best of a few runs, in seconds.
template <typename F>
double bestSeconds(int repetitions, F work)
{
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

inline bool saveFile(const QString &path, const void *data, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(static_cast<const char *>(data), bytes) == bytes;
}

// The standard output lines of python3 running the script; empty, with the
// error printed, when it fails.
inline QStringList runPython(const char *script, const QStringList &arguments)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromLatin1(script)} + arguments);
    if (!python.waitForFinished(-1) || python.exitCode() != 0) {
        std::fprintf(stderr, "python run failed: %s\n", python.readAllStandardError().constData());
        return {};
    }
    return QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Ends a yardstick's process: terminated, killed when it does not stop.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace BenchSupport
