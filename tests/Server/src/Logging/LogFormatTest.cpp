/*
 * Checks how the server log turns a message into a line and where that line goes. The pure
 * formatters (elapsed time, level tag, whole line) are tested directly. The fixture tests drive
 * the global log through Nimbra::Log and Tessal::Log to cover message-length limits, console
 * routing by level, the pending buffer that holds lines until a file opens, level filtering, the
 * console fallback when the file or writer fails, concurrent writers and flushing on close. Every
 * fixture test starts from a reset instance and reset settings, and first drains leftover pending
 * lines into a scratch file. CapturedOutput swaps the process's stdout and stderr descriptors for
 * temporary files around the calls whose console output a test inspects.
 */
#include "Log/Log.h"
#include "Logging/Implementation/Log.h"
#include "Logging/Implementation/LogNoRotateFileWriter.h"
#include "Logging/Log.h"
#include "Logging/LogConfiguration.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Nimbra::Implementation::LogNoRotateFileWriter;
using ImplementationLog = Nimbra::Implementation::Log;

// Redirects the process's stdout and stderr into temporary files while alive.
class CapturedOutput
{
public:
    CapturedOutput()
    {
        // Flushing before the swap keeps text already buffered in stdio going to the real terminal
        // instead of leaking into the capture.
        std::fflush(stdout);
        std::fflush(stderr);
        // Index 0 stands for descriptor 1 (stdout) and index 1 for descriptor 2 (stderr). dup
        // keeps a copy of the real descriptor so finish can put it back, and dup2 points the
        // descriptor at the temporary file.
        for (int index = 0; index < 2; ++index) {
            m_files[index] = std::tmpfile();
            m_saved[index] = ::dup(index + 1);
            ::dup2(::fileno(m_files[index]), index + 1);
        }
    }
    // Running finish from the destructor restores the real descriptors even when a test never
    // reads the captured text.
    ~CapturedOutput() { finish(); }

    void finish()
    {
        // Both accessors call finish, so it has to be idempotent. Only the first call restores the
        // descriptors and collects the text, and later output is not captured.
        if (m_finished)
            return;
        m_finished = true;
        // Text still sitting in stdio buffers must reach the temporary files before the
        // descriptors are switched back, or it would go to the terminal.
        std::fflush(stdout);
        std::fflush(stderr);
        for (int index = 0; index < 2; ++index) {
            ::dup2(m_saved[index], index + 1);
            ::close(m_saved[index]);
            // The write position is at the end of the file, so the file is rewound before its
            // whole content is read back in 4096-byte chunks.
            std::rewind(m_files[index]);
            char buffer[4096];
            size_t count;
            while ((count = std::fread(buffer, 1, sizeof buffer, m_files[index])) > 0)
                m_text[index].append(buffer, int(count));
            // A file made by std::tmpfile is removed when it is closed, so nothing is left behind.
            std::fclose(m_files[index]);
        }
    }

    QString standardOutput() { finish(); return QString::fromUtf8(m_text[0]); }
    QString standardError() { finish(); return QString::fromUtf8(m_text[1]); }

private:
    std::FILE *m_files[2] = {};
    int m_saved[2] = {-1, -1};
    QByteArray m_text[2];
    bool m_finished = false;
};

// Used by both SetUp and TearDown, so settings changed by one test (console flag, writer factory,
// limits) do not reach the next.
void resetLogSetup()
{
    Nimbra::Log::resetSettings();
}

class LogFormatTest : public ::testing::Test
{
protected:
    // The order matters: the instance and settings are reset first, then the pending buffer is
    // drained under those fresh settings.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Tessal::Log::resetInstance();
        resetLogSetup();
        drainPendingLines();
    }

    void TearDown() override
    {
        Tessal::Log::resetInstance();
        resetLogSetup();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Lines that earlier tests left in the shared pending buffer go to a
    // scratch file, so each test's file starts with its own lines.
    void drainPendingLines()
    {
        auto writer = std::make_shared<LogNoRotateFileWriter>();
        ASSERT_TRUE(writer->open(path(QStringLiteral("drain.log"))));
        // Console output is off while the drain line is written so it does not appear among a
        // test's captured output. It is turned on again afterwards.
        Nimbra::Log::setLogToConsole(false);
        ImplementationLog(Tessal::Log::Info, writer).write(Tessal::Log::Info, QStringLiteral("drain"));
        Nimbra::Log::setLogToConsole(true);
    }

    // Opens the file log the way start-up does, with the settings of the
    // log so far as change leaves them.
    void openFileLog(const QString &file, const std::function<void(Nimbra::LogSettings &)> &change = {})
    {
        // Starting from the current settings keeps anything a test set earlier, such as the
        // console flag. Rotation is disabled so the file keeps its name. The change callback runs
        // last and may override any field, including these two.
        Nimbra::LogSettings settings = Nimbra::Log::settings();
        settings.logFilePath = file;
        settings.rotateStrategy = Nimbra::LogRotateStrategy::Disabled;
        if (change)
            change(settings);
        ASSERT_TRUE(Nimbra::Log::open(settings));
    }

    // One trailing newline is dropped so that splitting does not add an empty last element. For
    // example, "a\nb\n" gives ["a", "b"], and an empty file gives an empty list instead of one
    // empty string.
    static QStringList fileLines(const QString &file)
    {
        QString text = QString::fromUtf8(TestSupport::readFile(file));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    // The time part holds colons but never ": ", so the first ": " is the one after the level tag.
    // For example, "05.03.2024 07:08:09.012 INFO: hello" gives "hello". A line without it gives an
    // empty string.
    static QString messageOf(const QString &line)
    {
        const int colon = line.indexOf(QStringLiteral(": "));
        return colon < 0 ? QString() : line.mid(colon + 2);
    }

    QTemporaryDir m_dir;
};

// Seconds always have two digits and six fraction digits. Minutes appear from 60 s and hours from
// 3600 s. Days appear from 86400 s and are not zero-padded. For example, 75.5 s becomes
// "01:15.500000" and one day plus 7 s becomes "1:00:00:07.000000".
TEST(LogElapsedTime, WritesMinutesHoursAndDaysOnlyOnceTheyHavePassed)
{
    struct Case
    {
        qint64 nanoseconds;
        const char *text;
    };
    const qint64 second = 1000000000LL;
    const Case cases[] = {
        {0, "00.000000"},
        {5250000000LL, "05.250000"},
        {59900000000LL, "59.900000"},
        {60 * second, "01:00.000000"},
        {75500000000LL, "01:15.500000"},
        {(3 * 3600 + 2 * 60 + 1) * second, "03:02:01.000000"},
        {(86400 + 7) * second, "1:00:00:07.000000"},
        {(12 * 86400 + 23 * 3600 + 59 * 60) * second + 123456000LL, "12:23:59:00.123456"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ImplementationLog::formatElapsed(c.nanoseconds), QString::fromLatin1(c.text)) << c.nanoseconds;
}

// An elapsed value of -1 leaves out the parenthesised part. The tags map level -1 to Disabled, 0
// to FAILURE, 1 to ERROR, 2 to WARN, 3 to INFO and 4 to DEBUG, and an unknown level such as 7
// gives an empty tag.
TEST(LogLineFormat, FormatsTimeOptionalElapsedTagAndMessage)
{
    const QDateTime time(QDate(2024, 3, 5), QTime(7, 8, 9, 12));
    struct Case
    {
        qint64 elapsed;
        int level;
        const char *line;
    };
    const Case cases[] = {
        {-1, 3, "05.03.2024 07:08:09.012 INFO: hello\n"},
        {5250000000LL, 3, "05.03.2024 07:08:09.012 (05.250000) INFO: hello\n"},
        {75500000000LL, 1, "05.03.2024 07:08:09.012 (01:15.500000) ERROR: hello\n"},
        {-1, -1, "05.03.2024 07:08:09.012 Disabled: hello\n"},
        {-1, 0, "05.03.2024 07:08:09.012 FAILURE: hello\n"},
        {-1, 2, "05.03.2024 07:08:09.012 WARN: hello\n"},
        {-1, 4, "05.03.2024 07:08:09.012 DEBUG: hello\n"},
        {-1, 7, "05.03.2024 07:08:09.012 : hello\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ImplementationLog::formatLine(time, c.elapsed, ImplementationLog::levelTag(c.level),
                                                QStringLiteral("hello"), 0),
                  QString::fromLatin1(c.line));
    }
}

// The limit counts characters, not UTF-8 bytes: "äöüß" with limit 3 keeps three letters and adds
// "...". A limit equal to or above the length leaves the message unchanged, and zero or a negative
// limit means no cut.
TEST_F(LogFormatTest, MaxMessageLengthCutsLongerMessagesWithEllipsis)
{
    struct Case
    {
        int limit;
        QString message;
        QString written;
    };
    const Case cases[] = {
        {5, QStringLiteral("abcdefgh"), QStringLiteral("abcde...")},
        {8, QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh")},
        {9, QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh")},
        {0, QString(5000, QLatin1Char('x')), QString(5000, QLatin1Char('x'))},
        {-3, QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh")},
        {3, QStringLiteral("äöüß"), QStringLiteral("äöü...")},
    };
    Nimbra::Log::setLogToConsole(false);
    for (const Case &c : cases) {
        // Each case reopens the same file with its own limit. Reopening appends instead of
        // truncating, so the file ends up with one line per case in case order.
        openFileLog(path(QStringLiteral("length.log")), [&c](Nimbra::LogSettings &s) { s.maxMessageLength = c.limit; });
        Tessal::Log::info(c.message);
    }
    const QStringList lines = fileLines(path(QStringLiteral("length.log")));
    ASSERT_EQ(lines.size(), int(std::size(cases)));
    for (int index = 0; index < lines.size(); ++index)
        EXPECT_EQ(messageOf(lines[index]), cases[index].written) << "limit " << cases[index].limit;
}

TEST_F(LogFormatTest, FileLinesCarryLocalTimeAndOptionalElapsedTimeInUtf8)
{
    Nimbra::Log::setLogToConsole(false);
    openFileLog(path(QStringLiteral("format.log")));
    Tessal::Log::warning(QStringLiteral("plain Größe"));
    openFileLog(path(QStringLiteral("format.log")), [](Nimbra::LogSettings &s) { s.highPrecisionTime = true; });
    Tessal::Log::info(QStringLiteral("precise"));

    const QByteArray bytes = TestSupport::readFile(path(QStringLiteral("format.log")));
    // The raw bytes are checked so that the non-ASCII letters are shown to be stored as UTF-8.
    EXPECT_TRUE(bytes.contains(QStringLiteral("WARN: plain Größe\n").toUtf8()));
    const QStringList lines = fileLines(path(QStringLiteral("format.log")));
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression plain(QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} WARN: plain Größe$)"));
    const QRegularExpression precise(
        QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} \(\d\d\.\d{6}\) INFO: precise$)"));
    EXPECT_TRUE(plain.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(precise.match(lines[1]).hasMatch()) << lines[1].toStdString();

    // The first 23 characters are the stamp: ten for the date, one space and twelve for
    // hh:mm:ss.zzz. Parsing gives a local time that is compared with the current local time,
    // allowing 300 seconds.
    const QDateTime stamp = QDateTime::fromString(lines[0].left(23), QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
    ASSERT_TRUE(stamp.isValid());
    EXPECT_LT(qAbs(stamp.secsTo(QDateTime::currentDateTime())), 300) << "the stamp is the local time";
}

// A Failure line goes to stderr even with console output off. Every other level goes to stdout
// only while console output is on.
TEST_F(LogFormatTest, FailureLinesGoToStderrOnlyOtherLinesToStdoutWhenConsoleIsOn)
{
    struct Case
    {
        bool console;
        int level;
        bool onStdout;
        bool onStderr;
    };
    const Case cases[] = {
        {false, Tessal::Log::Failure, false, true},
        {true, Tessal::Log::Failure, false, true},
        {true, Tessal::Log::Error, true, false},
        {true, Tessal::Log::Info, true, false},
        {false, Tessal::Log::Error, false, false},
        {false, Tessal::Log::Info, false, false},
    };
    openFileLog(path(QStringLiteral("console.log")));
    int number = 0;
    for (const Case &c : cases) {
        const QString message = QStringLiteral("routed message %1").arg(++number);
        Nimbra::Log::setLogToConsole(c.console);
        // A new capture for each case keeps each case's output apart, and the numbered message
        // makes each line unique within the run.
        CapturedOutput output;
        Tessal::Log::log(c.level, message);
        const QString out = output.standardOutput();
        const QString err = output.standardError();
        EXPECT_EQ(out.contains(message), c.onStdout) << message.toStdString();
        EXPECT_EQ(err.contains(message), c.onStderr) << message.toStdString();
        if (c.onStderr) {
            // The stderr line must end with the level tag, ": ", the message and a newline.
            EXPECT_TRUE(err.endsWith(ImplementationLog::levelTag(c.level) + QStringLiteral(": ") + message + "\n"));
        }
    }
    // The file gets every line whatever the console does.
    EXPECT_EQ(fileLines(path(QStringLiteral("console.log"))).size(), int(std::size(cases)));
}

TEST_F(LogFormatTest, LinesLoggedBeforeTheFileOpensStartTheFile)
{
    // With only the console log set up and console output off, lines have nowhere to go yet and
    // are kept in the pending buffer.
    Nimbra::Log::ensureConsoleLog();
    Nimbra::Log::setLogToConsole(false);
    Tessal::Log::info(QStringLiteral("early 1"));
    Tessal::Log::warning(QStringLiteral("early 2"));

    openFileLog(path(QStringLiteral("pending.log")));
    EXPECT_TRUE(TestSupport::readFile(path(QStringLiteral("pending.log"))).isEmpty())
        << "pending lines wait for the first line after the open";
    Tessal::Log::info(QStringLiteral("after open"));

    const QStringList lines = fileLines(path(QStringLiteral("pending.log")));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(messageOf(lines[0]), QStringLiteral("early 1"));
    EXPECT_EQ(messageOf(lines[1]), QStringLiteral("early 2"));
    EXPECT_EQ(messageOf(lines[2]), QStringLiteral("after open"));
}

TEST_F(LogFormatTest, PendingBufferIsDroppedOnceItExceeds4096Bytes)
{
    Nimbra::Log::ensureConsoleLog();
    Nimbra::Log::setLogToConsole(false);
    // Each line is 988 bytes: the fifth one overflows the buffer and is
    // dropped with the four before it.
    const QString filler(950, QLatin1Char('f'));
    for (int index = 1; index <= 7; ++index)
        Tessal::Log::info(QStringLiteral("line %1 ").arg(index) + filler);

    openFileLog(path(QStringLiteral("overflow.log")));
    Tessal::Log::info(QStringLiteral("after open"));

    const QStringList lines = fileLines(path(QStringLiteral("overflow.log")));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(messageOf(lines[0]).startsWith(QStringLiteral("line 6 ")));
    EXPECT_TRUE(messageOf(lines[1]).startsWith(QStringLiteral("line 7 ")));
    EXPECT_EQ(messageOf(lines[2]), QStringLiteral("after open"));
}

TEST_F(LogFormatTest, OpenTakesTheLevelOfItsSettings)
{
    Nimbra::Log::ensureConsoleLog();
    Nimbra::Log::setLogToConsole(false);
    openFileLog(path(QStringLiteral("level.log")), [](Nimbra::LogSettings &s) { s.level = Tessal::Log::Warning; });

    // info returns true while a log instance exists, even when the level filters the line out. The
    // close test shows false once the log is gone.
    EXPECT_TRUE(Tessal::Log::info(QStringLiteral("dropped")));
    EXPECT_TRUE(Tessal::Log::warning(QStringLiteral("kept")));
    const QStringList lines = fileLines(path(QStringLiteral("level.log")));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(messageOf(lines[0]), QStringLiteral("kept"));
}

TEST_F(LogFormatTest, UnopenableFileSwitchesToTheConsoleAndSaysSo)
{
    Nimbra::Log::ensureConsoleLog();
    Nimbra::Log::setLogToConsole(false);
    // The nested folders do not exist, so opening the file fails.
    const QString file = path(QStringLiteral("missing/folder/server.log"));

    CapturedOutput output;
    openFileLog(file);
    Tessal::Log::info(QStringLiteral("console only now"));
    const QString out = output.standardOutput();

    EXPECT_TRUE(Nimbra::Log::logToConsole());
    EXPECT_TRUE(out.contains(QStringLiteral("ERROR: log file '%1' open error: ").arg(file))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("WARN: log switched to the console forcibly")));
    EXPECT_TRUE(out.contains(QStringLiteral("INFO: console only now")));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(LogFormatTest, MissingWriterSwitchesToTheConsoleAndSaysSo)
{
    Nimbra::Log::ensureConsoleLog();
    // The factory returns a null writer, so open has no file writer to use.
    Nimbra::Log::setWriterFactory(
        [](const Nimbra::LogSettings &) { return std::shared_ptr<Nimbra::Implementation::LogFileRotateWriter>(); });

    CapturedOutput output;
    openFileLog(path(QStringLiteral("never.log")));
    const QString out = output.standardOutput();
    EXPECT_TRUE(out.contains(QStringLiteral("ERROR: log file writer was not created")));
    // Console output was on already: nothing was switched.
    EXPECT_FALSE(out.contains(QStringLiteral("forcibly")));
    EXPECT_TRUE(Tessal::Log::instance());
}

// Four threads write 300 lines each with immediate flushing off, so lines build up in buffers
// while they are written concurrently.
TEST_F(LogFormatTest, LinesOfConcurrentThreadsStayWholeAndComplete)
{
    Nimbra::Log::setLogToConsole(false);
    openFileLog(path(QStringLiteral("threads.log")), [](Nimbra::LogSettings &s) {
        s.highPrecisionTime = true;
        s.immediateFlush = false;
    });

    const int threadCount = 4;
    const int linesPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t] {
            for (int index = 0; index < linesPerThread; ++index)
                Tessal::Log::info(QStringLiteral("thread %1 line %2 %3").arg(t).arg(index).arg(QString(50, 'x')));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    Nimbra::Log::close(); // the last user flushes and closes the file

    const QStringList lines = fileLines(path(QStringLiteral("threads.log")));
    // Matching every line against the full shape shows that no line was split or mixed with
    // another. The set of messages must reach 1200 distinct entries, which shows that every thread
    // and index pair was written exactly once. "thread \d" is enough because thread numbers stay
    // below 10.
    ASSERT_EQ(lines.size(), threadCount * linesPerThread);
    const QRegularExpression shape(QStringLiteral(
        R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} \(\d\d\.\d{6}\) INFO: thread \d line \d+ x{50}$)"));
    QSet<QString> messages;
    for (const QString &line : lines) {
        EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
        messages.insert(messageOf(line));
    }
    EXPECT_EQ(messages.size(), threadCount * linesPerThread);
}

TEST_F(LogFormatTest, ClosingTheLogFlushesLinesHeldWithoutImmediateFlush)
{
    Nimbra::Log::setLogToConsole(false);
    openFileLog(path(QStringLiteral("close.log")), [](Nimbra::LogSettings &s) { s.immediateFlush = false; });
    Tessal::Log::info(QStringLiteral("finished"));
    Nimbra::Log::close();

    // Once the log is closed, info returns false and writes nothing more to the file.
    EXPECT_FALSE(Tessal::Log::info(QStringLiteral("after close")));
    const QStringList lines = fileLines(path(QStringLiteral("close.log")));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(messageOf(lines[0]), QStringLiteral("finished"));
}

} // namespace
