/*
 * Tests the log file writers: the plain appending writer and the daily writer that moves the live
 * file to a dated name once a rotate time of day has passed. ManualClock feeds the daily writer an
 * injected wall clock and monotonic clock that a test moves by hand. The files themselves are
 * really created on today's date, so each test sets the clock relative to m_today. Covered cases
 * include open errors, rotation of a stale file at open and on the first write past the deadline,
 * numbered names when a dated name is taken, pruning to the file count, failed moves and rotation
 * on destruction. One test drives Implementation::Log over a daily writer, and free tests check
 * the static helpers for the first-line stamp, the creation time and dated-name matching.
 */
#include "Logging/Implementation/Log.h"
#include "Logging/Implementation/LogDailyRotateFileWriter.h"
#include "Logging/Implementation/LogNoRotateFileWriter.h"
#include "Logging/Log.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using Nimbra::Implementation::LogDailyRotateFileWriter;
using Nimbra::Implementation::LogNoRotateFileWriter;

// A clock the test moves by hand; the monotonic reading follows the wall time.
class ManualClock
{
public:
    // The state is shared, so Clock copies already handed to a writer see every later setTo.
    explicit ManualClock(const QDateTime &start)
        : m_state(std::make_shared<State>(State{start, 1000000}))
    {
    }

    // The lambdas capture the shared state, not this, so the clock stays usable after the
    // ManualClock object itself is gone.
    LogDailyRotateFileWriter::Clock clock() const
    {
        const std::shared_ptr<State> state = m_state;
        LogDailyRotateFileWriter::Clock clock;
        clock.now = [state] { return state->now; };
        clock.monotonicMilliseconds = [state] { return state->monotonic; };
        return clock;
    }

    void setTo(const QDateTime &time)
    {
        // The monotonic reading moves by exactly the milliseconds the wall time moves. For
        // example, going from 03:00 to 04:30 adds 5400000, and moving backwards lowers it.
        m_state->monotonic += m_state->now.msecsTo(time);
        m_state->now = time;
    }

private:
    struct State
    {
        QDateTime now;
        qint64 monotonic;
    };
    std::shared_ptr<State> m_state;
};

QString dateText(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// Opening in append mode keeps the content while giving setFileTime an open file to work on.
void setModificationTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Append));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

class LogRotationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("drovane.log"));
    }

    // Builds the log name plus "." and the yyyy-MM-dd date, and for a suffix above zero another
    // "." and the number. For example, suffix 1 gives "drovane.log.<date>.1".
    QString dated(const QDate &date, int suffix = 0) const
    {
        QString name = m_log + QLatin1Char('.') + dateText(date);
        if (suffix > 0)
            name += QLatin1Char('.') + QString::number(suffix);
        return name;
    }

    QByteArray content(const QString &path) const { return TestSupport::readFile(path); }

    QStringList folderEntries() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name);
    }

    // Flushing after each write makes the bytes visible on disk before the test reads the file.
    static void write(LogDailyRotateFileWriter &writer, const QByteArray &bytes)
    {
        writer.write(bytes.constData(), bytes.size());
        writer.flush();
    }

    QTemporaryDir m_dir;
    QString m_log;
    // Files made by a test are created now, on the real today.
    const QDate m_today = QDate::currentDate();
};

TEST_F(LogRotationTest, NoRotateWriterAppendsAndReportsOpenErrors)
{
    LogNoRotateFileWriter empty;
    EXPECT_FALSE(empty.open(QString()));
    EXPECT_EQ(empty.errorString(), QStringLiteral("file path is empty"));

    LogNoRotateFileWriter missing;
    EXPECT_FALSE(missing.open(m_dir.filePath(QStringLiteral("no/such/folder/x.log"))));
    EXPECT_FALSE(missing.errorString().isEmpty());
    EXPECT_FALSE(missing.isOpen());

    // Existing content must survive the open, and the writer's destruction at the end of the block
    // has to get "added\n" onto the disk before the content check.
    TestSupport::writeFile(m_log, "kept\n");
    {
        LogNoRotateFileWriter writer;
        ASSERT_TRUE(writer.open(m_log));
        EXPECT_EQ(writer.fileName(), m_log);
        writer.write("added\n", 6);
    }
    EXPECT_EQ(content(m_log), QByteArray("kept\nadded\n"));
}

TEST_F(LogRotationTest, DailyWriterRejectsAnEmptyPath)
{
    ManualClock clock(QDateTime(m_today, QTime(12, 0)));
    LogDailyRotateFileWriter writer(3, QTime(4, 0), clock.clock());
    EXPECT_FALSE(writer.open(QString()));
    EXPECT_EQ(writer.errorString(), QStringLiteral("file path is empty"));
}

TEST_F(LogRotationTest, MaxFileCountBelowOneKeepsThirtyFiles)
{
    // Zero and negative counts both give 30. This writer is built without a clock argument.
    for (int count : {0, -5}) {
        LogDailyRotateFileWriter writer(count, QTime(4, 0));
        EXPECT_EQ(writer.maxFileCount(), 30) << count;
    }
    // Creates 32 dated files, one for each of the last 32 days, each with a modification time
    // matching its date.
    for (int day = 1; day <= 32; ++day) {
        TestSupport::writeFile(dated(m_today.addDays(-day)), "old\n");
        setModificationTime(dated(m_today.addDays(-day)), QDateTime(m_today.addDays(-day), QTime(12, 0)));
    }
    ManualClock clock(QDateTime(m_today, QTime(12, 0)));
    LogDailyRotateFileWriter writer(0, QTime(4, 0), clock.clock());
    ASSERT_TRUE(writer.open(m_log));
    // Pruning at open keeps the 30 newest dated files, days -1 to -30, and removes days -31 and
    // -32. Together with the live log that makes 31 entries.
    EXPECT_EQ(folderEntries().size(), 30 + 1);
    EXPECT_FALSE(QFile::exists(dated(m_today.addDays(-32))));
    EXPECT_FALSE(QFile::exists(dated(m_today.addDays(-31))));
    EXPECT_TRUE(QFile::exists(dated(m_today.addDays(-30))));
}

TEST_F(LogRotationTest, OpenRotatesAStaleFileOnly)
{
    struct Case
    {
        const char *name;
        int openDay; // relative to the day the file was created
        QTime openTime;
        QTime lastWrite; // on the opening day; invalid leaves it as created
        bool rotated;
    };
    // With a rotate time of 04:00 the cases fix the outcome. Same day at 02:00: kept. Next day at
    // 02:00: rotated. Opened at 05:00 after a last write at 03:30: rotated. Opened at 05:00 after
    // a last write at 04:30: kept. The first two keep the modification time the file really got
    // when it was written.
    const Case cases[] = {
        {"created earlier today, before the rotate time", 0, QTime(2, 0), QTime(), false},
        {"created the day before, before the rotate time", 1, QTime(2, 0), QTime(), true},
        {"last written before today's rotate time", 0, QTime(5, 0), QTime(3, 30), true},
        {"last written after today's rotate time", 0, QTime(5, 0), QTime(4, 30), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder so one case's files cannot affect the next.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        TestSupport::writeFile(m_log, "old line\n");
        if (c.lastWrite.isValid())
            setModificationTime(m_log, QDateTime(m_today.addDays(c.openDay), c.lastWrite));

        const QDateTime openedAt(m_today.addDays(c.openDay), c.openTime);
        ManualClock clock(openedAt);
        LogDailyRotateFileWriter writer(30, QTime(4, 0), clock.clock());
        ASSERT_TRUE(writer.open(m_log));
        EXPECT_TRUE(writer.isOpen());

        if (c.rotated) {
            // The moved file is named after m_today, the day the file was really created, even
            // when the clock opens it on a later day.
            EXPECT_EQ(content(dated(m_today)), QByteArray("old line\n"));
            EXPECT_EQ(content(m_log), QByteArray());
            // The fresh file's times are those of the rotation.
            EXPECT_EQ(QFileInfo(m_log).lastModified(), openedAt);
        } else {
            EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("drovane.log")});
            write(writer, "appended\n");
            EXPECT_EQ(content(m_log), QByteArray("old line\nappended\n"));
        }
    }
}

TEST_F(LogRotationTest, RotatesOnTheFirstWriteAfterTheRotateTime)
{
    TestSupport::writeFile(m_log, "yesterday\n");
    const QDate tomorrow = m_today.addDays(1);
    ManualClock clock(QDateTime(tomorrow, QTime(2, 0)));
    LogDailyRotateFileWriter writer(30, QTime(4, 0), clock.clock());
    // The file was created today and is opened tomorrow at 02:00, so it is rotated at open into
    // today's dated name.
    ASSERT_TRUE(writer.open(m_log));
    EXPECT_EQ(content(dated(m_today)), QByteArray("yesterday\n"));

    // One millisecond before the deadline, the write stays in the fresh live file.
    clock.setTo(QDateTime(tomorrow, QTime(3, 59, 59, 999)));
    write(writer, "before\n");
    EXPECT_EQ(content(m_log), QByteArray("before\n"));

    // Nothing happens while nothing is written.
    clock.setTo(QDateTime(tomorrow, QTime(4, 0)));
    EXPECT_FALSE(QFile::exists(dated(tomorrow)));

    // The first write after the deadline rotates before writing. The moved file gets tomorrow's
    // name because the fresh file was created on tomorrow's clock date. "after" starts the new
    // live file, and today's dated file is left alone.
    clock.setTo(QDateTime(tomorrow, QTime(4, 0, 0, 1)));
    write(writer, "after\n");
    EXPECT_EQ(content(dated(tomorrow)), QByteArray("before\n"));
    EXPECT_EQ(content(m_log), QByteArray("after\n"));
    EXPECT_EQ(content(dated(m_today)), QByteArray("yesterday\n"));
}

TEST_F(LogRotationTest, AfterDaysOfSilenceRotatesOnceAndWaitsForTheNextRotateTime)
{
    const QDate start = m_today.addDays(1);
    ManualClock clock(QDateTime(start, QTime(5, 0)));
    LogDailyRotateFileWriter writer(30, QTime(4, 0), clock.clock());
    ASSERT_TRUE(writer.open(m_log));
    write(writer, "first\n");

    // After two silent days, the first write rotates once. Skipped days get no files, and "second"
    // starts a file created on start+2.
    clock.setTo(QDateTime(start.addDays(2), QTime(6, 0)));
    write(writer, "second\n");
    // That file's deadline is 04:00 on start+3, so a write at 03:59 still appends.
    clock.setTo(QDateTime(start.addDays(3), QTime(3, 59)));
    write(writer, "third\n");
    EXPECT_EQ(folderEntries(), (QStringList{QStringLiteral("drovane.log"), QStringLiteral("drovane.log.") + dateText(start)}));
    EXPECT_EQ(content(dated(start)), QByteArray("first\n"));

    // A write at exactly the rotate time counts as past the deadline and rotates.
    clock.setTo(QDateTime(start.addDays(3), QTime(4, 0)));
    write(writer, "fourth\n");
    EXPECT_EQ(content(dated(start.addDays(2))), QByteArray("second\nthird\n"));
    EXPECT_EQ(content(m_log), QByteArray("fourth\n"));
}

TEST_F(LogRotationTest, RotatesWithoutLosingLinesWhenDatedNameExists)
{
    // A file started between midnight and the rotate time and the file
    // started at the rotate time both carry the same creation date.
    const QDate day = m_today.addDays(1);
    // The file started at 01:00 is created before that day's 04:00 deadline, so the 04:00 write
    // moves it to the dated name for that day. The morning file carries the same date, so the next
    // rotation moves it to the ".1" name.
    ManualClock clock(QDateTime(day, QTime(1, 0)));
    LogDailyRotateFileWriter writer(30, QTime(4, 0), clock.clock());
    ASSERT_TRUE(writer.open(m_log));
    write(writer, "night\n");
    clock.setTo(QDateTime(day, QTime(4, 0)));
    write(writer, "morning\n");
    clock.setTo(QDateTime(day.addDays(1), QTime(4, 0)));
    write(writer, "next day\n");

    EXPECT_EQ(content(dated(day)), QByteArray("night\n"));
    EXPECT_EQ(content(dated(day, 1)), QByteArray("morning\n"));
    EXPECT_EQ(content(m_log), QByteArray("next day\n"));
}

// Both the dated name and ".1" are taken, so the stale file goes to ".2" and the existing files
// keep their content.
TEST_F(LogRotationTest, StaleFileMovesToTheNextFreeNumberedName)
{
    TestSupport::writeFile(m_log, "current\n");
    TestSupport::writeFile(dated(m_today), "earlier\n");
    TestSupport::writeFile(dated(m_today, 1), "earlier one\n");
    ManualClock clock(QDateTime(m_today.addDays(1), QTime(2, 0)));
    LogDailyRotateFileWriter writer(30, QTime(4, 0), clock.clock());
    ASSERT_TRUE(writer.open(m_log));

    EXPECT_EQ(content(dated(m_today)), QByteArray("earlier\n"));
    EXPECT_EQ(content(dated(m_today, 1)), QByteArray("earlier one\n"));
    EXPECT_EQ(content(dated(m_today, 2)), QByteArray("current\n"));
    EXPECT_EQ(content(m_log), QByteArray());
}

// The handler can run on any thread that logs, so the counter is atomic.
std::atomic<int> qtMessageCount{0};

void countQtMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
    qtMessageCount.fetch_add(1);
}

TEST_F(LogRotationTest, KeepsAppendingWhenTheFileCannotBeMoved)
{
    // Qt messages reach the log, whose buffer lock is held while the writer
    // rotates: a failing move must not produce any.
    qtMessageCount.store(0);
    const QtMessageHandler previousHandler = qInstallMessageHandler(countQtMessage);
    // Restores the earlier handler when the test leaves, including on an early return from a
    // failed assertion.
    struct RestoreHandler
    {
        QtMessageHandler handler;
        ~RestoreHandler() { qInstallMessageHandler(handler); }
    } restore{previousHandler};

    // The dated name of a log file with a 250-character name is longer than
    // any file system allows, so the move fails.
    const QString log = m_dir.filePath(QString(250, QLatin1Char('n')));
    const QDate day = m_today.addDays(1);
    ManualClock clock(QDateTime(day, QTime(3, 0)));
    LogDailyRotateFileWriter writer(30, QTime(4, 0), clock.clock());
    ASSERT_TRUE(writer.open(log));
    write(writer, "one\n");
    // At 04:30 the write tries to rotate and the move fails. "two" and then "three" go on being
    // appended to the same open file, and no other file appears.
    clock.setTo(QDateTime(day, QTime(4, 30)));
    write(writer, "two\n");
    clock.setTo(QDateTime(day, QTime(5, 0)));
    write(writer, "three\n");

    EXPECT_TRUE(writer.isOpen());
    EXPECT_EQ(content(log), QByteArray("one\ntwo\nthree\n"));
    EXPECT_EQ(folderEntries().size(), 1);
    EXPECT_EQ(qtMessageCount.load(), 0);
}

TEST_F(LogRotationTest, PruningKeepsTheNewestDatedFilesAndNothingElseIsTouched)
{
    struct Case
    {
        const char *name;
        bool rotationDue;
        QStringList remainingDated;
    };
    // With a file count of 3, pruning ranks dated files by modification time. Index 0 gets
    // base+10, the newest, and index 4 gets base+6, the oldest. The foreign names do not match the
    // dated pattern, so they stay even though their times are older still.
    const QDate base = m_today.addDays(-20);
    const QStringList oldDates{dateText(base), dateText(base.addDays(1)), dateText(base.addDays(2)),
                               dateText(base.addDays(3)), dateText(base.addDays(4))};
    const QStringList foreign{QStringLiteral("drovane.log.bak"), QStringLiteral("drovane.log.2024-13-40"),
                              QStringLiteral("drovane.log.2024-01-01.old"), QStringLiteral("other.log.2024-01-01")};
    const Case cases[] = {
        {"at open, nothing due", false, {oldDates[0], oldDates[1], oldDates[2]}},
        {"after a rotation", true, {oldDates[0], oldDates[1], dateText(m_today)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // Modification times, not the dates in the names, decide the order:
        // the oldest name is given the newest time.
        for (int index = 0; index < oldDates.size(); ++index) {
            const QString name = m_log + QLatin1Char('.') + oldDates[index];
            TestSupport::writeFile(name, "dated\n");
            setModificationTime(name, QDateTime(base.addDays(10 - index), QTime(12, 0)));
        }
        for (const QString &name : foreign) {
            TestSupport::writeFile(m_dir.filePath(name), "foreign\n");
            setModificationTime(m_dir.filePath(name), QDateTime(base.addDays(-100), QTime(12, 0)));
        }
        TestSupport::writeFile(m_log, "current\n");

        // Opening today at 02:00 leaves the live file in place, so the three newest old dates
        // remain. Opening tomorrow rotates it into today's dated name, which was just written and
        // is therefore newest, so only old dates 0 and 1 stay beside it.
        const QDate openDay = c.rotationDue ? m_today.addDays(1) : m_today;
        ManualClock clock(QDateTime(openDay, QTime(2, 0)));
        LogDailyRotateFileWriter writer(3, QTime(4, 0), clock.clock());
        ASSERT_TRUE(writer.open(m_log));

        QStringList expected = foreign;
        expected.append(QStringLiteral("drovane.log"));
        for (const QString &date : c.remainingDated)
            expected.append(QStringLiteral("drovane.log.") + date);
        expected.sort();
        EXPECT_EQ(folderEntries(), expected);
    }
}

TEST_F(LogRotationTest, DestroyingTheWriterAfterTheDeadlineRotates)
{
    const QDate day = m_today.addDays(1);
    ManualClock clock(QDateTime(day, QTime(3, 0)));
    {
        // The clock passes the 04:05 deadline with no write, so only the writer's destructor can
        // rotate.
        LogDailyRotateFileWriter writer(30, QTime(4, 0), clock.clock());
        ASSERT_TRUE(writer.open(m_log));
        write(writer, "last line\n");
        clock.setTo(QDateTime(day, QTime(4, 5)));
    }
    EXPECT_EQ(content(dated(day)), QByteArray("last line\n"));
    EXPECT_EQ(content(m_log), QByteArray());
}

TEST_F(LogRotationTest, UnopenedWriterPastItsDeadlineTouchesNothing)
{
    // An empty file name stands for the working folder: make that the test's.
    const QString previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    TestSupport::writeFile(m_log, "untouched\n");
    const QDate day = m_today.addDays(1);
    ManualClock clock(QDateTime(day, QTime(3, 0)));
    {
        // The writer is never opened. The clock moves past its deadline before the writer is
        // destroyed, and the folder and the existing log must stay as they are.
        LogDailyRotateFileWriter writer(30, QTime(4, 0), clock.clock());
        clock.setTo(QDateTime(day, QTime(5, 0)));
    }
    EXPECT_TRUE(QDir(m_dir.path()).exists());
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("drovane.log")});
    QDir::setCurrent(previousFolder);
}

TEST_F(LogRotationTest, LogLinesAroundARotationAllReachAFile)
{
    Nimbra::Log::setLogToConsole(false);
    {
        // Lines other tests left in the shared pending buffer go elsewhere.
        auto scratch = std::make_shared<LogNoRotateFileWriter>();
        ASSERT_TRUE(scratch->open(m_dir.filePath(QStringLiteral("scratch.log"))));
        // A throwaway Implementation::Log writes one line through a scratch writer, so pending
        // lines left by earlier tests land there and not in the rotated files.
        Nimbra::Implementation::Log(Tessal::Log::Info, scratch).write(Tessal::Log::Info, QStringLiteral("drain"));
    }
    const QDate day = m_today.addDays(1);
    ManualClock clock(QDateTime(day, QTime(3, 59)));
    // The writer is shared between the test and the log, so the test can move the clock between
    // the log's writes.
    auto writer = std::make_shared<LogDailyRotateFileWriter>(30, QTime(4, 0), clock.clock());
    ASSERT_TRUE(writer->open(m_log));
    {
        Nimbra::Implementation::Log log(Tessal::Log::Info, writer);
        log.write(Tessal::Log::Info, QStringLiteral("before 1"));
        // An ERROR line goes to the file like INFO, so both land in the pre-rotation file.
        log.write(Tessal::Log::Error, QStringLiteral("before 2"));
        clock.setTo(QDateTime(day, QTime(4, 1)));
        log.write(Tessal::Log::Info, QStringLiteral("after 1"));
        log.write(Tessal::Log::Info, QStringLiteral("after 2"));
        // Dropping the test's reference leaves the log as the last owner, so the writer goes away
        // with the log at the end of the block.
        writer.reset();
    }
    Nimbra::Log::setLogToConsole(true);

    const QString before = QString::fromUtf8(content(dated(day)));
    const QString after = QString::fromUtf8(content(m_log));
    EXPECT_EQ(before.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(before.contains(QStringLiteral("INFO: before 1\n")));
    EXPECT_TRUE(before.contains(QStringLiteral("ERROR: before 2\n")));
    EXPECT_EQ(after.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(after.contains(QStringLiteral("INFO: after 1\n")));
    EXPECT_TRUE(after.contains(QStringLiteral("INFO: after 2\n")));
}

// The stamp is read from the start of the first line, with or without an elapsed part. Empty
// content, content shorter than a stamp, text that is not a stamp, and a missing file all give an
// invalid time.
TEST(LogCreationTime, FirstLineTimeReadsTheStampOfALogLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        QByteArray content;
        QDateTime expected;
    };
    const Case cases[] = {
        {"05.03.2024 07:08:09.012 INFO: started\nmore\n", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 12))},
        {"05.03.2024 07:08:09.012 (00.000100) INFO: x\n", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 12))},
        {"", QDateTime()},
        {"05.03.2024", QDateTime()},
        {"not a log line at all, but long enough\n", QDateTime()},
    };
    int index = 0;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("file%1.log").arg(++index));
        TestSupport::writeFile(path, c.content);
        EXPECT_EQ(LogDailyRotateFileWriter::firstLineTime(path), c.expected) << c.content.toStdString();
    }
    EXPECT_FALSE(LogDailyRotateFileWriter::firstLineTime(dir.filePath(QStringLiteral("missing"))).isValid());
}

// A file whose first line has no stamp falls back to a time whose date is today, since the file
// was just written.
TEST(LogCreationTime, CreationTimeOfANewFileIsToday)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new.log"));
    TestSupport::writeFile(path, "no stamp\n");
    EXPECT_EQ(LogDailyRotateFileWriter::fileCreationTime(path).date(), QDate::currentDate());
}

// A dated name is the base name, a dot and a valid yyyy-MM-dd date, optionally followed by a dot
// and digits. An impossible date, a two-digit year, a trailing dot without digits, another suffix,
// or any change to the base name is rejected.
TEST(LogDatedNames, OnlyDatedNamesOfTheLogFileCount)
{
    struct Case
    {
        const char *name;
        bool dated;
    };
    const Case cases[] = {
        {"drovane.log.2024-05-17", true},
        {"drovane.log.2024-05-17.1", true},
        {"drovane.log.2024-05-17.12", true},
        {"drovane.log", false},
        {"drovane.log.bak", false},
        {"drovane.log.2024-05-17.bak", false},
        {"drovane.log.2024-05-17.", false},
        {"drovane.log.2024-02-30", false},
        {"drovane.log.24-05-17", false},
        {"xdrovane.log.2024-05-17", false},
        {"drovane.logx.2024-05-17", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LogDailyRotateFileWriter::isDatedName(QStringLiteral("drovane.log"), QString::fromLatin1(c.name)),
                  c.dated)
            << c.name;
    }
}

} // namespace
