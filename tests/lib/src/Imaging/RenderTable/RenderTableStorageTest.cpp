/*
 * Tests RenderTableStorage, a single instance built by create(), reached through instance() and
 * destroyed by release(), which keeps render tables and groups under integer ids. The fixture
 * recreates it for each test and writes XML into a temporary folder. Loading replaces the
 * contents: the built-in tables and group come first, then the file's configs and groups. Saving
 * writes only custom, non-temporary tables and keeps the previous file as a ".bak" copy. Failed
 * loads and saves, the stream reader and id bookkeeping are covered as well.
 */
#include "Imaging/RenderTable/RenderTableStorage.h"

#include "RecordingLog.h"
#include "TestSupport.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tessal;

namespace {

// Ten built-in tables are placed first by load, with ids 0 to 9.
constexpr int builtinCount = 10;

class RenderTableStorageTest : public ::testing::Test
{
protected:
    // A fresh instance for each test keeps tables and groups from leaking between tests. TearDown
    // releases it again.
    void SetUp() override
    {
        RenderTableStorage::create();
        storage = RenderTableStorage::instance();
    }
    void TearDown() override { RenderTableStorage::release(); }

    QString path(const QString &name) const { return folder.filePath(name); }

    // The XML always goes to config.xml in the temporary folder, and the result is load's own
    // success flag.
    bool loadText(const QByteArray &xml)
    {
        TestSupport::writeFile(path("config.xml"), xml);
        return storage->load(path("config.xml"));
    }

    QTemporaryDir folder;
    RenderTableStorage *storage = nullptr;
};

// The name carries & and < so XML escaping is needed. Chart "second" reuses point b. The current
// and default settings differ only in shiny, 42.5 against 7, so a reader that mixes them up is
// caught.
RenderTable userTable()
{
    RenderTable table;
    table.setNull(false);
    table.setName("Bone & <marrow>");
    table.setType(RenderTable::Type::WindowLevel);
    table.setMode(RenderTable::Mode::Mip);
    table.setDefaultHotkey("Ctrl+B");
    table.setTags({"CT", "bone"});
    RenderTable::ChartPoint a;
    a.density = FixedDecimal(12.345, 3);
    a.opacity = FixedDecimal(0.5, 3);
    a.r = FixedDecimal(200, 3);
    RenderTable::ChartPoint b = a;
    b.density = FixedDecimal(80, 3);
    b.specular = FixedDecimal(0.75, 3);
    table.addChart({"first", {a, b}});
    table.addChart({"second", {b}});
    RenderTable::Light light;
    light.name = "key";
    light.enabled = true;
    light.x = FixedDecimal(-1.5, 3);
    light.r = FixedDecimal(255, 3);
    table.setLights({light});
    table.setShiny(FixedDecimal(42.5, 3));
    RenderTable::Settings defaults = table.settings();
    defaults.shiny = FixedDecimal(7, 3);
    table.setDefaultSettings(defaults);
    return table;
}

} // namespace

TEST_F(RenderTableStorageTest, MissingFileLeavesTheBuiltinsAndFails)
{
    TestSupport::LogRecorder log;
    // The table is added before the load to show that even a failed load drops earlier tables and
    // restores the ten built-ins.
    storage->addTable(userTable());
    EXPECT_FALSE(storage->load(path("missing.xml")));
    EXPECT_EQ(storage->tableCount(), builtinCount);
    EXPECT_EQ(storage->tableIds().first(), 0);
    EXPECT_EQ(storage->table(0).name(), QString("[WL]Grey level"));
    EXPECT_EQ(storage->table(9).defaultHotkey(), QString("Shift+F10"));
    EXPECT_EQ(storage->groupIds(), QList<int>{0});
    EXPECT_EQ(storage->group(0)->origin(), RenderTable::Origin::Builtin);
    EXPECT_TRUE(log.contains(Log::Debug, "Trying to read render config file " + path("missing.xml")));
    EXPECT_TRUE(log.messages(Log::Error).first().startsWith("Can't open file: " + path("missing.xml") + " Error code: "));

    // Text cut off inside a tag fails to parse, which again leaves only the built-ins.
    EXPECT_FALSE(loadText("<voxelmodel><config"));
    EXPECT_EQ(storage->tableCount(), builtinCount);
    EXPECT_TRUE(log.messages(Log::Error).last().startsWith("Can't parse dicom render settings file. "));
}

TEST_F(RenderTableStorageTest, ReadsConfigsAndGroupsAfterTheBuiltins)
{
    TestSupport::LogRecorder log;
    // The file exercises what the reader accepts: any root element, words in any case, duplicate
    // and empty tags, a bare <color> before any chart forming the main chart, <point> as well as
    // <color>, and unknown elements, which are skipped.
    ASSERT_TRUE(loadText(R"(<?xml version="1.0"?>
<anything>
  <config name="plain" mode="mip" origin="builtin"/>
  <config name="mixed" type="WINDOW" mode="Unknown">
    <color density="5" r="10"/>
    <tag value="ct"/><tag value="CT"/><tag value=""/>
    <chart name="c"><color density="1"/><point density="2"/></chart>
    <chart name="c"><color density="9"/></chart>
    <color density="7"/>
    <light/>
    <default><chart name="d"><color/></chart><chart name="d"/><shiny/><tag value="extra"/></default>
  </config>
  <group name="g" origin="DEFAULT"><require>ct</require><require>mr</require></group>
  <group/>
  <other/>
</anything>)"));
    EXPECT_TRUE(log.contains(Log::Debug, "Count of loaded render configs: 2"));
    EXPECT_EQ(storage->tableCount(), builtinCount + 2);
    EXPECT_EQ(storage->tableIds().last(), builtinCount + 1);

    const RenderTable plain = storage->table(builtinCount);
    EXPECT_TRUE(plain.isNull());
    EXPECT_EQ(plain.name(), QString("plain"));
    EXPECT_EQ(plain.mode(), RenderTable::Mode::Mip);
    EXPECT_EQ(plain.origin(), RenderTable::Origin::Custom) << "a file never yields a built-in table";

    const RenderTable mixed = storage->table(builtinCount + 1);
    EXPECT_FALSE(mixed.isNull());
    // "WINDOW" reads as window-level, while mode "Unknown" stays Unknown.
    EXPECT_EQ(mixed.type(), RenderTable::Type::WindowLevel);
    EXPECT_EQ(mixed.mode(), RenderTable::Mode::Unknown);
    // Tags "ct" and "CT" collapse to the first, the empty tag is dropped, and the tag inside
    // <default> is added too.
    EXPECT_EQ(mixed.tags(), (QStringList{"ct", "extra"}));
    EXPECT_EQ(mixed.chartNames(), (QStringList{RenderTable::mainChartName(), "c"}));
    const RenderTable::Points main = mixed.chartPoints(RenderTable::mainChartName());
    ASSERT_EQ(main.size(), 1) << "a color after a chart of the same pass is ignored";
    EXPECT_EQ(main[0].density, FixedDecimal(5, 3));
    EXPECT_EQ(main[0].ambient, FixedDecimal(1, 3));
    EXPECT_EQ(main[0].opacity, FixedDecimal(1, 3));
    const RenderTable::Points c = mixed.chartPoints("c");
    ASSERT_EQ(c.size(), 2) << "the second chart c is refused";
    EXPECT_EQ(c[1].density, FixedDecimal(2, 3));
    EXPECT_TRUE(log.contains(Log::Warning, "Chart with the name c already exists"));
    const RenderTable::Light light = mixed.lights().first();
    // The empty <light/> is disabled, x defaults to 1, and a missing colour is not-a-number.
    EXPECT_FALSE(light.enabled);
    EXPECT_EQ(light.x, FixedDecimal(1, 3));
    EXPECT_FALSE(light.r.isFinite());
    EXPECT_TRUE(mixed.defaultSettings().charts.value("d").points.isEmpty()) << "defaults replace charts";
    // With this reader an empty <shiny/> in the defaults reads as 10.
    EXPECT_EQ(mixed.defaultShiny(), FixedDecimal(10, 3));

    // Group ids follow the built-in group 0 in file order, and <other/> is skipped.
    ASSERT_EQ(storage->groupIds(), (QList<int>{0, 1, 2}));
    EXPECT_EQ(storage->group(1)->requiredTags(), (QStringList{"ct", "mr"}));
    // "DEFAULT" reads as the Default origin, and required tags keep their order and case.
    EXPECT_EQ(storage->group(1)->origin(), RenderTable::Origin::Default);
    EXPECT_EQ(storage->group(2)->name(), QString()) << "registered even though not valid";
    EXPECT_EQ(storage->group(3), nullptr);
}

TEST_F(RenderTableStorageTest, GroupsOnlyFileFails)
{
    // A file with groups but no config counts as failed, yet its group is registered after the
    // built-in group, making two.
    EXPECT_FALSE(loadText("<voxelmodel><group name='g'><require>x</require></group></voxelmodel>"));
    EXPECT_EQ(storage->groupIds().size(), 2);
}

TEST_F(RenderTableStorageTest, SaveAndLoadRoundTrip)
{
    // Loading a missing file resets the storage to the built-ins; its failure is not checked.
    storage->load(path("missing.xml"));
    const RenderTable table = userTable();
    storage->addTable(table);
    RenderTable temporary = userTable();
    temporary.setTemporary(true);
    storage->addTable(temporary);
    storage->addGroup(RenderTableGroup("bones", {"CT", "bone"}));
    ASSERT_TRUE(storage->save(path("sub/dir/config.xml")));

    const QByteArray written = TestSupport::readFile(path("sub/dir/config.xml"));
    EXPECT_FALSE(written.contains("[WL]")) << "built-ins are never written";
    EXPECT_EQ(written.count("<config "), 1) << "temporary tables are never written";
    // When installed, xmllint checks that the escaped name leaves the file well-formed. Without it
    // the test is marked failed.
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    if (!xmllint.isEmpty())
        EXPECT_EQ(QProcess::execute(xmllint, {"--noout", path("sub/dir/config.xml")}), 0);
    else
        ADD_FAILURE() << "xmllint (libxml2-utils) is not installed";

    ASSERT_TRUE(storage->load(path("sub/dir/config.xml")));
    ASSERT_EQ(storage->tableCount(), builtinCount + 1);
    // The one saved table comes back right after the built-ins and equals the original, default
    // shiny included.
    const RenderTable back = storage->table(builtinCount);
    EXPECT_EQ(back, table);
    EXPECT_EQ(back.defaultShiny(), FixedDecimal(7, 3));
    EXPECT_EQ(storage->table(builtinCount - 1), RenderTable::registeredBuiltins().last());
    ASSERT_EQ(storage->groupIds().size(), 2);
    EXPECT_EQ(storage->group(1)->requiredTags(), (QStringList{"CT", "bone"}));
}

TEST_F(RenderTableStorageTest, SecondSaveKeepsTheFirstInTheBackup)
{
    storage->load(path("missing.xml"));
    storage->addTable(userTable());
    ASSERT_TRUE(storage->save(path("config.xml")));
    const QByteArray first = TestSupport::readFile(path("config.xml"));
    // The first save finds no earlier file, so no backup is made.
    EXPECT_FALSE(QFile::exists(path("config.xml.bak")));

    RenderTable another = userTable();
    another.setName("another");
    storage->addTable(another);
    ASSERT_TRUE(storage->save(path("config.xml")));
    // The second save keeps the first file's bytes in config.xml.bak and leaves no .bak.tmp
    // working file behind.
    EXPECT_EQ(TestSupport::readFile(path("config.xml.bak")), first);
    EXPECT_FALSE(QFile::exists(path("config.xml.bak.tmp")));
    EXPECT_EQ(TestSupport::readFile(path("config.xml")).count("<config "), 2);
}

TEST_F(RenderTableStorageTest, FailedSaveLeavesTheFileAndBackupAsTheyWere)
{
    TestSupport::LogRecorder log;
    storage->load(path("missing.xml"));
    TestSupport::writeFile(path("config.xml"), "previous content");
    TestSupport::writeFile(path("config.xml.bak"), "older backup");
    // A folder in the way of the backup copy makes the backup fail.
    ASSERT_TRUE(QDir(folder.path()).mkdir("config.xml.bak.tmp"));
    storage->addTable(userTable());
    // The save fails, yet both files keep their earlier text and an error is logged.
    EXPECT_FALSE(storage->save(path("config.xml")));
    EXPECT_EQ(TestSupport::readFile(path("config.xml")), QByteArray("previous content"));
    EXPECT_EQ(TestSupport::readFile(path("config.xml.bak")), QByteArray("older backup"));
    EXPECT_FALSE(log.messages(Log::Error).isEmpty());
}

TEST_F(RenderTableStorageTest, SaveIntoReadOnlyFolderFails)
{
    storage->load(path("missing.xml"));
    TestSupport::writeFile(path("ro/config.xml"), "previous content");
    // Permissions do not bind root; the immutable flag does.
    const bool root = geteuid() == 0;
    const QByteArray folderName = QFile::encodeName(path("ro"));
    if (root) {
        // Without support for the flag the folder cannot be made unwritable, so the test is
        // skipped.
        if (QProcess::execute("chattr", {"+i", path("ro")}) != 0)
            GTEST_SKIP() << "no immutable flag on this file system";
    } else {
        ASSERT_EQ(chmod(folderName.constData(), 0555), 0);
    }
    storage->addTable(userTable());
    const bool saved = storage->save(path("ro/config.xml"));
    // Write access is restored before the checks so the temporary folder can be removed
    // afterwards.
    if (root)
        QProcess::execute("chattr", {"-i", path("ro")});
    else
        chmod(folderName.constData(), 0755);
    EXPECT_FALSE(saved);
    EXPECT_EQ(TestSupport::readFile(path("ro/config.xml")), QByteArray("previous content"));
    EXPECT_EQ(QDir(path("ro")).entryList(QDir::Files), QStringList{"config.xml"});
}

TEST(RenderTableXml, StreamReaderReadsTheWrittenForm)
{
    RenderTable table = userTable();
    // A Builtin origin, which storage loading turns into Custom, survives the stream reader.
    table.setOrigin(RenderTable::Origin::Builtin);
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartElement("voxelmodel");
    table.writeXml(writer);
    writer.writeEndElement();
    // The default shiny of 7 becomes an empty element, to see how this reader treats a missing
    // value.
    xml.replace("<shiny value=\"7\"/>", "<shiny/>");

    QXmlStreamReader reader(xml);
    const RenderTable back = RenderTable::readXmlStream(reader);
    EXPECT_FALSE(back.isNull());
    EXPECT_EQ(back.origin(), RenderTable::Origin::Builtin);
    EXPECT_EQ(back.mode(), RenderTable::Mode::Mip);
    EXPECT_TRUE(back.defaultHotkey().isEmpty()) << "the stream reader skips the hot key";
    EXPECT_EQ(back.settings(), table.settings());
    EXPECT_EQ(back.defaultChartPoints("first"), table.defaultChartPoints("first"));
    // The storage loader, by contrast, read an empty default <shiny/> as 10.
    EXPECT_FALSE(back.defaultShiny().isFinite()) << "missing decimals read as not-a-number here";
}

TEST_F(RenderTableStorageTest, IdsLookupsAndLifetime)
{
    // No load happens, so the storage starts empty and these tables get ids 0 to 4.
    for (int i = 0; i < 5; ++i) {
        RenderTable t;
        t.setName(QString("t%1").arg(i));
        storage->addTable(t);
    }
    EXPECT_TRUE(storage->removeTable(3));
    // Removed id 3 is not reused: the new table gets 5.
    storage->addTable(RenderTable());
    EXPECT_EQ(storage->tableIds(), (QList<int>{0, 1, 2, 4, 5}));
    EXPECT_TRUE(storage->table(3).isNull());
    // setTable refuses an id that no longer holds a table.
    EXPECT_FALSE(storage->setTable(3, RenderTable()));
    EXPECT_EQ(storage->tableCount(), 5);
    EXPECT_EQ(storage->tableIdByName("t4"), 4);
    EXPECT_EQ(storage->tableIdByName("nope"), -1);
    // With no groups, no table matches. Once a group with no required tags is added, it matches
    // the null table, giving id 0.
    EXPECT_EQ(storage->groupIdForTable(RenderTable()), -1);
    storage->addGroup(RenderTableGroup("all absolute", {}));
    EXPECT_EQ(storage->groupIdForTable(RenderTable()), 0);

    RenderTableStorage::release();
    EXPECT_EQ(RenderTableStorage::instance(), nullptr);
    // A second release with no instance does nothing, and create then gives a storage with no
    // tables.
    RenderTableStorage::release();
    RenderTableStorage::create();
    EXPECT_EQ(RenderTableStorage::instance()->tableCount(), 0);
}
