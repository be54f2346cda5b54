/*
 * Checks the built server binary with the system nm and objdump tools. It confirms that the binary
 * exports a 4-byte data symbol that hybrid-graphics drivers look up, and that the symbol's stored
 * bytes hold the value 1. The helper run returns a program's standard output, or an empty string
 * if the program fails or does not finish within 30 seconds.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput());
}

} // namespace

// Hybrid-graphics drivers read the datum from the dynamic symbol table.
TEST(NvidiaGpuPreference, ServerExportsTheDatumWithValueOne)
{
    const QString binary = QStringLiteral(VISTREL_SERVER_BINARY);
    // -D lists the dynamic symbol table, --defined-only skips imports, and -S adds each symbol's
    // size after its address.
    const QString symbols = run("nm", {"-D", "--defined-only", "-S", binary});
    // Captures the address and size. The type letters accept initialised, zero-initialised,
    // read-only or small data sections.
    const QRegularExpression line("^([0-9a-f]+) ([0-9a-f]+) [DdBbRrGg] NvOptimusEnablementCuda$",
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(symbols);
    ASSERT_TRUE(match.hasMatch()) << symbols.toStdString();
    const qulonglong address = match.captured(1).toULongLong(nullptr, 16);
    EXPECT_EQ(match.captured(2).toULongLong(nullptr, 16), 4u);

    // objdump prints the 4 bytes at the symbol's address, little-endian.
    const QString dump = run("objdump", {"-s", "--start-address=0x" + QString::number(address, 16),
                                         "--stop-address=0x" + QString::number(address + 4, 16), binary});
    // objdump starts each dump line with the address without padding, followed by groups of 8 hex
    // digits. The first group is the symbol's 4 bytes, so 01000000 read little-endian is the value
    // 1.
    const QRegularExpression bytes(QString("^ *%1 ([0-9a-f]{8}) ").arg(address, 0, 16),
                                   QRegularExpression::MultilineOption);
    const QRegularExpressionMatch value = bytes.match(dump);
    ASSERT_TRUE(value.hasMatch()) << dump.toStdString();
    EXPECT_EQ(value.captured(1), "01000000");
}
