/*
 * Checks that loadLookupTables fills the RenderTableStorage singleton and logs what it read, and
 * that releaseLookupTables removes it.
 */
#include "RenderTables/LookupTables.h"

#include "Imaging/RenderTable/RenderTableStorage.h"

#include "RecordingLog.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using Tessal::Log;
using Tessal::RenderTableStorage;

TEST(LookupTables, MissingFileKeepsTheBuiltinsAndLogsTheFailure)
{
    TestSupport::LogRecorder log;
    QTemporaryDir folder;
    const QString path = folder.filePath("zq_config.xml");
    Nimbra::loadLookupTables(path);
    ASSERT_NE(RenderTableStorage::instance(), nullptr);
    // With the file missing, only the ten builtin tables are present.
    EXPECT_EQ(RenderTableStorage::instance()->tableCount(), 10);
    EXPECT_TRUE(log.contains(Log::Info, "reading lookup tables from file: " + path));
    EXPECT_TRUE(log.contains(Log::Error, "failed to read lookup tables"));
    Nimbra::releaseLookupTables();
    EXPECT_EQ(RenderTableStorage::instance(), nullptr);
}

TEST(LookupTables, ReadFileLogsTheTableCount)
{
    TestSupport::LogRecorder log;
    QTemporaryDir folder;
    const QString path = folder.filePath("zq_config.xml");
    TestSupport::writeFile(path, "<voxelmodel><config name='a'/><config name='b'/></voxelmodel>");
    Nimbra::loadLookupTables(path);
    // Two configs plus the ten builtins make 12, and the file's tables come after the builtins,
    // which puts 'b' at index 11.
    EXPECT_TRUE(log.contains(Log::Info, "12 tables read"));
    EXPECT_EQ(RenderTableStorage::instance()->table(11).name(), QString("b"));
    // Released so the singleton does not carry into later tests.
    Nimbra::releaseLookupTables();
}
