#include "StorageDatabase/TextColumns.h"

#include "Dicom/Network/DicomIdentifiers.h"
#include "RecordingLog.h"
#include "StorageDatabase/StorageScripts.h"
#include "StorageFiles/StorageFolders.h"
#include "StorageModel/ObjectType.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <climits>

using namespace Nimbra::Storage;
using namespace Nimbra::Storage::Database;

namespace {

// "TABLE.COLUMN" to the width of every varchar column the script creates.
QHash<QString, int> declaredWidths()
{
    registerStorageScripts();
    QFile file(QStringLiteral(":/Storage/sql/create_scheme"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    QHash<QString, int> widths;
    const QRegularExpression table(QStringLiteral("create table (\\w+) \\((.*?)\\n\\)"),
                                   QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression column(QStringLiteral("^\\s*(\\w+) varchar\\((\\d+)\\)"),
                                    QRegularExpression::MultilineOption);
    for (auto tables = table.globalMatch(script); tables.hasNext();) {
        const QRegularExpressionMatch t = tables.next();
        for (auto columns = column.globalMatch(t.captured(2)); columns.hasNext();) {
            const QRegularExpressionMatch c = columns.next();
            widths.insert(t.captured(1) + '.' + c.captured(1), c.captured(2).toInt());
        }
    }
    return widths;
}

// The code's widths are the script's: a column widened in one place only
// would again refuse objects or cut more than needed.
TEST(TextColumns, WidthsAreThoseTheSchemeScriptDeclares)
{
    const QHash<QString, int> declared = declaredWidths();
    ASSERT_TRUE(declared.contains("DICOM_STUDY.PATIENT_NAME")) << "the script was not parsed";
    for (const TextColumn &column : Columns::all) {
        const QString name = QStringLiteral("%1.%2").arg(column.table, column.name);
        EXPECT_EQ(declared.value(name, -1), column.width) << name.toStdString();
        // The search twin takes the value cut to the same width.
        const QString twin = name + "_UPPER_CASE";
        if (declared.contains(twin)) {
            EXPECT_EQ(declared.value(twin), column.width) << twin.toStdString();
        }
    }

    // The keys are never cut: a UID checked where objects come in fits them.
    for (const char *key : {"DICOM_STUDY.STUDY_UID", "DICOM_SERIES.SERIES_UID", "DICOM_OBJECT.INSTANCE_UID"}) {
        const int width = declared.value(key, -1);
        EXPECT_TRUE(Tessal::Dicom::isDicomUid("1." + QString(width - 2, '2'))) << key;
        EXPECT_FALSE(Tessal::Dicom::isDicomUid("1." + QString(width - 1, '2'))) << key;
    }
    // What the server writes itself fits without a cut.
    const QString longestFolder = studyStorageFolder("29991231", INT_MIN, "1." + QString(62, '2'));
    EXPECT_LE(longestFolder.size(), declared.value("DICOM_STUDY.STORAGE_FOLDER"));
    for (int type = int(ObjectType::Image); type <= int(ObjectType::Dicom); ++type)
        EXPECT_LE(objectTypeToString(ObjectType(type)).size(), declared.value("DICOM_OBJECT.OBJECT_TYPE")) << type;
}

TEST(TextColumns, CutsAtCharactersAsTheDatabasesCountThem)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    struct Case
    {
        const char *name;
        QString value;
        int width;
        QString kept;
    };
    const Case cases[] = {
        {"ASCII", "abcdef", 4, "abcd"},
        {"fits exactly", "abcd", 4, "abcd"},
        {"accents and CJK", QString::fromUtf8("éé山山x"), 4, QString::fromUtf8("éé山山")},
        {"pair at the end is kept whole", "ab" + smile + "c", 3, "ab" + smile},
        {"pair after the end goes whole", "abc" + smile, 3, "abc"},
        {"pairs count once", smile + smile + smile, 2, smile + smile},
        {"null stays null", QString(), 4, QString()},
    };
    for (const Case &c : cases) {
        const QString cut = cutToWidth(c.value, c.width);
        EXPECT_EQ(cut, c.kept) << c.name;
        EXPECT_EQ(cut.isNull(), c.kept.isNull()) << c.name;
        EXPECT_LE(characterCount(cut), c.width) << c.name;
    }
}

TEST(TextColumns, ACutValueWarnsOnceAndItsUpperCaseTwinFitsToo)
{
    TestSupport::LogRecorder log;
    const QString name = QString(127, 'a') + QString::fromUtf8("ßß");
    EXPECT_EQ(columnValue(name, Columns::patientName, "1.2.3").toString(), QString(127, 'a') + QString::fromUtf8("ß"));
    // Upper case makes "ß" two letters: the twin is cut again, silently.
    EXPECT_EQ(upperCaseColumnValue(name, Columns::patientName).toString(), QString(127, 'A') + "S");
    EXPECT_TRUE(upperCaseColumnValue(QString(), Columns::patientName).isNull());
    EXPECT_EQ(log.messages(Tessal::Log::Warning),
              QStringList{"value of PatientName cut to 128 characters for the database (SOP Instance UID 1.2.3)"});

    log.clear();
    EXPECT_EQ(columnValue("CT", Columns::seriesModality, "1.2.3").toString(), "CT");
    EXPECT_TRUE(columnValue(QString(), Columns::seriesModality, "1.2.3").isNull());
    EXPECT_TRUE(log.messages().isEmpty());
}

// Whole items, as a reader of a body-part list and a search for one expect;
// items are cut to their series column first, so the list holds what the
// series rows hold.
TEST(TextColumns, ListsKeepTheWholeItemsThatFit)
{
    TestSupport::LogRecorder log;
    QStringList regions;
    for (char letter = 'A'; letter < 'A' + 12; ++letter)
        regions.append(QString(30, QLatin1Char(letter)));
    const QString list = listColumnValue(regions, Columns::seriesRegion, Columns::studyRegions, "1.2.3").toString();
    EXPECT_EQ(list, regions.mid(0, 8).join('\\'));
    EXPECT_EQ(log.messages(Tessal::Log::Warning),
              QStringList{"list of BodyPartExamined values cut to 8 of 12 items to fit 256 characters for the "
                          "database (SOP Instance UID 1.2.3)"});

    log.clear();
    const QStringList modalities = {"CT", "LONGMODALITY1", "LONGMODALITY2"};
    EXPECT_EQ(listColumnValue(modalities, Columns::seriesModality, Columns::studyModalities, "1.2.3").toString(),
              "CT\\LONGMODALI");
    EXPECT_TRUE(listColumnValue({}, Columns::seriesModality, Columns::studyModalities, "1.2.3").isNull());
    EXPECT_TRUE(log.messages().isEmpty());
}

} // namespace
