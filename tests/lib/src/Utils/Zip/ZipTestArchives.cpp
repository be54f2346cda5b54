/*
 * Builds, once per test run, a temporary folder of sample files and ZIP archives of them made by
 * running the external zip and 7z tools, so tests can check what they extract against known
 * content. instance() holds a function-local static whose constructor runs build() and records the
 * outcome in m_ready. When a step fails, build() stops there and m_failure names the failing
 * command or step. run() starts one tool in a working folder, optionally feeds it standard input,
 * and counts as success only a normal exit with code 0. writeCentralDirectoryFirst() reorders
 * plain.zip, so it must run after the tool commands have made that archive.
 */
#include "ZipTestArchives.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

ZipTestArchives &ZipTestArchives::instance()
{
    // A function-local static is built on the first call and lives to program exit, so every test
    // shares one set of archives and the tools run only once.
    static ZipTestArchives archives;
    return archives;
}

ZipTestArchives::ZipTestArchives()
{
    // A constructor cannot return an error, so the result is kept for ready() and callers must
    // check it before using any archive.
    m_ready = build();
}

bool ZipTestArchives::run(const QString &program, const QStringList &arguments, const QString &workingFolder,
                          const QByteArray &input, QByteArray *output)
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    // Merged channels put the tool's error messages into the same output as its normal output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot be found or started fails here, within 10 seconds.
    if (!process.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        process.write(input);
    // Closing the write channel sends end of file, which a tool reading standard input needs
    // before it can finish, even when no input was written.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(120000);
    if (output)
        *output = process.readAll();
    // A timeout leaves finished false, so success needs the process to end in time, exit normally
    // and return 0.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ZipTestArchives::build()
{
    // The temporary folder can fail to be created; then nothing else is attempted.
    if (!m_dir.isValid())
        return false;
    const QString source = m_dir.filePath(QStringLiteral("src"));
    QDir().mkpath(source + QStringLiteral("/folder"));

    // Random bytes do not compress, so the split parts really hold data.
    QByteArray random(300 * 1024, '\0');
    // A fixed seed gives the same bytes on every run.
    quint32 state = 12345;
    for (char &c : random) {
        state = state * 1664525u + 1013904223u;
        // The high byte of each step is kept because the low bits of this kind of generator repeat
        // with short periods.
        c = static_cast<char>(state >> 24);
    }
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += QByteArray("line ") + QByteArray::number(i) + '\n';

    // Keys are the paths relative to src, with forward slashes, as the archives store them;
    // files() hands this map to tests as the expected contents.
    m_files.insert(QStringLiteral("empty.txt"), QByteArray());
    m_files.insert(QStringLiteral("one.txt"), QByteArray("x"));
    m_files.insert(QStringLiteral("folder/text.txt"), text);
    m_files.insert(QStringLiteral("random.bin"), random);
    m_files.insert(QStringLiteral("n\u00e4me.txt"), QByteArray("umlaut"));
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        TestSupport::writeFile(source + QLatin1Char('/') + it.key(), it.value());

    // The folder is named rather than its file; the -r option makes zip add folder/text.txt.
    const QStringList inputs = {QStringLiteral("empty.txt"), QStringLiteral("one.txt"), QStringLiteral("folder"),
                                QStringLiteral("random.bin"), QStringLiteral("n\u00e4me.txt")};
    const QString zip = QStringLiteral("zip");
    const QString sevenZip = QStringLiteral("7z");
    struct Command { QString program; QStringList arguments; };
    // Each command runs with src as its working folder so the stored names are relative; -0 and
    // -mx=0 store without compression, -P and -p set the password, -s 64k splits into 64 KiB
    // parts.
    const Command commands[] = {
        {zip, QStringList{QStringLiteral("-q"), QStringLiteral("-r"), archive(QStringLiteral("plain.zip"))} + inputs},
        {zip, QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-0"), archive(QStringLiteral("stored.zip"))} + inputs},
        {zip, QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-P"), QStringLiteral("secret"),
                          archive(QStringLiteral("classic.zip"))} + inputs},
        {zip, QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-s"), QStringLiteral("64k"),
                          archive(QStringLiteral("split.zip"))} + inputs},
        {sevenZip, QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                               QStringLiteral("-psecret"), archive(QStringLiteral("aes256.zip"))} + inputs},
        {sevenZip, QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES128"), QStringLiteral("-mx=0"),
                               QStringLiteral("-psecret"), archive(QStringLiteral("aes128-stored.zip"))} + inputs},
    };
    for (const Command &command : commands) {
        // The first failing command ends the build, leaving its full command line in m_failure.
        if (!run(command.program, command.arguments, source)) {
            m_failure = command.program + QLatin1Char(' ') + command.arguments.join(QLatin1Char(' '));
            return false;
        }
    }
    // Read from a pipe, zip writes a data descriptor and a ZIP64 local header.
    if (!run(zip, {QStringLiteral("-q"), archive(QStringLiteral("streamed.zip")), QStringLiteral("-")}, source, text)) {
        m_failure = QStringLiteral("zip from stdin");
        return false;
    }
    if (writeCentralDirectoryFirst(archive(QStringLiteral("plain.zip")), archive(QStringLiteral("cdfirst.bin"))) < 0) {
        m_failure = QStringLiteral("central directory first layout");
        return false;
    }
    return true;
}

qint64 ZipTestArchives::writeCentralDirectoryFirst(const QString &plainPath, const QString &targetPath)
{
    const QByteArray plain = TestSupport::readFile(plainPath);
    // The end-of-central-directory record sits at the end of the archive, so the search runs from
    // the back.
    const int end = plain.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return -1;
    // Bytes 16 to 19 of that record hold the central directory's offset, stored little-endian.
    const qint64 position = qFromLittleEndian<quint32>(plain.constData() + end + 16);
    // Moves everything from the central directory onward in front of the entries: with position
    // 1000 in a 1200-byte file, bytes 1000 to 1199 come first, then bytes 0 to 999.
    TestSupport::writeFile(targetPath, plain.mid(static_cast<int>(position)) + plain.left(static_cast<int>(position)));
    return position;
}
