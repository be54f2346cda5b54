#include "Logging/Implementation/LogDailyRotateFileWriter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Nimbra {
namespace Implementation {

namespace {

constexpr qint64 millisecondsPerDay = 24 * 60 * 60 * 1000;
constexpr int maxNameSuffix = 1000;

const QString dateFormat = QStringLiteral("yyyy-MM-dd");

// Moves the file only when the target name is free. QFile::rename is not used:
// it can emit Qt warnings, which reach the log while its buffer lock is held.
bool moveToFreeName(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on a taken name.
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    if (::unlink(source.constData()) != 0) {
        ::unlink(target.constData());
        return false;
    }
    return true;
}

} // namespace

LogDailyRotateFileWriter::Clock LogDailyRotateFileWriter::Clock::system()
{
    Clock clock;
    clock.now = [] { return QDateTime::currentDateTime(); };
    clock.monotonicMilliseconds = [] { return QDeadlineTimer::current(Qt::CoarseTimer).deadline(); };
    return clock;
}

LogDailyRotateFileWriter::LogDailyRotateFileWriter(int maxFileCount, const QTime &rotateTime, Clock clock)
    : m_clock(std::move(clock))
    , m_rotateTimeMs(rotateTime.isValid() ? rotateTime.msecsSinceStartOfDay() : 0)
    , m_maxFileCount(maxFileCount < 1 ? defaultMaxFileCount : maxFileCount)
{
    scheduleRotation();
}

LogDailyRotateFileWriter::~LogDailyRotateFileWriter()
{
    close();
    if (needsRotation())
        rotate();
}

int LogDailyRotateFileWriter::maxFileCount() const
{
    return m_maxFileCount;
}

bool LogDailyRotateFileWriter::open(const QString &path)
{
    if (path.isEmpty()) {
        setErrorString(QStringLiteral("file path is empty"));
        return false;
    }

    close();
    const QFileInfo info(path);
    const QDateTime now = m_clock.now();
    const QDateTime rotateMoment(now.date(), QTime::fromMSecsSinceStartOfDay(m_rotateTimeMs));

    bool stale = false;
    if (info.exists()) {
        m_createdAt = fileCreationTime(path);
        if (now < rotateMoment)
            stale = m_createdAt.isValid() && m_createdAt.date() < now.date();
        else
            stale = info.lastModified() < rotateMoment;
    } else {
        m_createdAt = now;
    }

    if (!openFile(path))
        return false;
    if (stale) {
        close();
        rotate();
        return openFile(path);
    }
    removeOldFiles();
    return true;
}

bool LogDailyRotateFileWriter::needsRotation()
{
    return m_clock.monotonicMilliseconds() >= m_deadline;
}

void LogDailyRotateFileWriter::rotate()
{
    // A writer that was never opened has no file to move.
    if (fileName().isEmpty())
        return;
    const QString path = QFileInfo(fileName()).absoluteFilePath();
    const QDateTime now = m_clock.now();
    const QDateTime created = m_createdAt.isValid() ? m_createdAt : fileCreationTime(path);
    const QString datedName = path + QLatin1Char('.') + (created.isValid() ? created : now).toString(dateFormat);

    // Two files can be created on the same date (one started before the rotate
    // time, one at it); the later one gets a numbered name instead of
    // replacing or blocking the earlier one.
    QString target = datedName;
    for (int suffix = 1; QFileInfo::exists(target) && suffix <= maxNameSuffix; ++suffix)
        target = datedName + QLatin1Char('.') + QString::number(suffix);

    // Only a moved file is replaced by a fresh one; if the move fails, the
    // writer goes on appending to the file it has.
    if (moveToFreeName(path, target)) {
        QFile fresh(path);
        if (fresh.open(QIODevice::WriteOnly | QIODevice::Append)) {
            fresh.setFileTime(now, QFileDevice::FileModificationTime);
            fresh.setFileTime(now, QFileDevice::FileAccessTime);
            fresh.close();
        }
        m_createdAt = now;
    }

    removeOldFiles();
    scheduleRotation();
}

void LogDailyRotateFileWriter::removeOldFiles()
{
    const QFileInfo logFile(fileName());
    const QString logName = logFile.fileName();
    if (logName.isEmpty())
        return;

    QFileInfoList datedFiles;
    const QFileInfoList entries = logFile.absoluteDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (isDatedName(logName, entry.fileName()))
            datedFiles.append(entry);
    }
    std::stable_sort(datedFiles.begin(), datedFiles.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });

    for (int index = 0; datedFiles.size() - index > m_maxFileCount; ++index)
        QFile::remove(datedFiles.at(index).absoluteFilePath());
}

void LogDailyRotateFileWriter::scheduleRotation()
{
    const QTime time = m_clock.now().time();
    const qint64 current = time.isValid() ? time.msecsSinceStartOfDay() : 0;
    qint64 remaining = (m_rotateTimeMs - current + millisecondsPerDay) % millisecondsPerDay;
    // A rotation that ran at the rotate time to the millisecond must not be
    // followed by a second one on the next write.
    if (remaining == 0)
        remaining = millisecondsPerDay;
    m_deadline = m_clock.monotonicMilliseconds() + remaining;
}

QDateTime LogDailyRotateFileWriter::fileCreationTime(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime birth = info.birthTime();
    if (birth.isValid())
        return birth;
    // Not every Linux file system records a birth time. Every line of a log
    // file starts with its local time, so the first line tells when the file
    // was started; an empty or foreign file falls back to its last change.
    const QDateTime firstLine = firstLineTime(path);
    if (firstLine.isValid())
        return firstLine;
    return info.metadataChangeTime();
}

QDateTime LogDailyRotateFileWriter::firstLineTime(const QString &path)
{
    static const QString timeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray start = file.read(timeFormat.size());
    if (start.size() != timeFormat.size())
        return {};
    return QDateTime::fromString(QString::fromLatin1(start), timeFormat);
}

bool LogDailyRotateFileWriter::isDatedName(const QString &logFileName, const QString &name)
{
    if (!name.startsWith(logFileName + QLatin1Char('.')))
        return false;
    static const QRegularExpression datedSuffix(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(\\.\\d+)?$"));
    const QRegularExpressionMatch match = datedSuffix.match(name.mid(logFileName.size() + 1));
    return match.hasMatch() && QDate::fromString(match.captured(1), dateFormat).isValid();
}

} // namespace Implementation
} // namespace Nimbra
