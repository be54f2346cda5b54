/*
 * Tests which paths the ServerFiles registry counts as server files. These are registered files,
 * companions whose names extend them after '-' or '.', anything under a registered folder, and
 * links resolving to any of these, in any letter case. SetUp fills a temporary folder with real
 * files and near-miss decoys, then registers some of them. One is registered through a link and
 * "..", so the lookups compare canonical paths.
 */
#include "Settings/ServerFiles.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

class ServerFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The near misses share a prefix without a separator ("sqlitex", "logbook", "storage-old")
        // and must not count.
        for (const char *name : {"drovaneconfig.json", "data/vistrel.sqlite", "drovane.log",
                                 "drovane.log.2026-12-01", "data/storage/1.2/3.dcm", "notes.txt",
                                 "data/vistrel.sqlitex", "drovane.logbook", "data/storage-old/a.dcm"})
            TestSupport::writeFile(path(name), "x");
        // The registry is global, so it is emptied before each test and again in TearDown.
        ServerFiles::clear();
        ServerFiles::addFile(path("drovaneconfig.json"));
        // Registered the way the configuration names it: through a link.
        ASSERT_TRUE(QFile::link(path("data"), path("data-link")));
        // Registered through a link and "..", so the registry must agree with canonical paths.
        ServerFiles::addFile(path("data-link/../data/vistrel.sqlite"));
        ServerFiles::addFile(path("drovane.log"));
        ServerFiles::addFolder(path("data/storage"));
        // The database's journal appears only once the server runs.
        TestSupport::writeFile(path("data/vistrel.sqlite-wal"), "x");
    }

    void TearDown() override { ServerFiles::clear(); }

    QString path(const QString &name) const { return QDir(m_folder.path()).filePath(name); }
    bool isServerFile(const QString &name) const
    {
        // Links are resolved first; canonicalFilePath is empty for a path that does not exist.
        return ServerFiles::contains(QFileInfo(path(name)).canonicalFilePath());
    }

    QTemporaryDir m_folder;
};

TEST_F(ServerFilesTest, CoversTheFilesTheirCompanionsAndTheFolders)
{
    struct Case
    {
        const char *name;
        bool serverFile;
    };
    // Companions such as "-wal" and a dotted log suffix count, as do files under the registered
    // folder, reached directly or through the link.
    const Case cases[] = {
        {"drovaneconfig.json", true},
        {"data/vistrel.sqlite", true},
        {"data/vistrel.sqlite-wal", true},
        {"drovane.log", true},
        {"drovane.log.2026-12-01", true},
        {"data/storage/1.2/3.dcm", true},
        {"data-link/storage/1.2/3.dcm", true},
        {"data-link/vistrel.sqlite", true},
        {"notes.txt", false},
        {"data/vistrel.sqlitex", false},
        {"drovane.logbook", false},
        {"data/storage-old/a.dcm", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isServerFile(QLatin1String(c.name)), c.serverFile) << c.name;
}

TEST_F(ServerFilesTest, ALinkToAServerFileIsOneToo)
{
    // A new link anywhere in the folder resolves to the registered log.
    ASSERT_TRUE(QFile::link(path("drovane.log"), path("public.txt")));
    EXPECT_TRUE(isServerFile(QStringLiteral("public.txt")));
}

TEST_F(ServerFilesTest, CaseDoesNotMatter)
{
    // For file systems that ignore case: the same file under another spelling.
    EXPECT_TRUE(ServerFiles::contains(QFileInfo(path("drovaneconfig.json")).canonicalFilePath().toUpper()));
}

} // namespace
