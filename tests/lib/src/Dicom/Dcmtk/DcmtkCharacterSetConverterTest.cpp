/*
 * Checks the DCMTK-based character set converter and how the tag reader picks a character set.
 * Text values of the charset sample files are compared with what pydicom reads from the same
 * files. Hand-built byte strings are decoded under single- and multi-valued Specific Character Set
 * terms. Encode and decode failures are checked through the lines they log. Only the pydicom
 * comparison needs files on disk; the other tests build their inputs in memory.
 */
#include "DcmtkTestSupport.h"

#include "Dicom/Dcmtk/DcmtkCharacterSetConverter.h"
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Tags/TagValue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

using namespace Tessal::Dicom;
using DcmtkTest::CapturedLog;

namespace {

// pydicom's text values (PN, LO, SH, LT, ST, UT, UC) of the top level of
// each file, multiple values joined by backslashes.
QJsonObject pydicomTexts(const QStringList &paths)
{
    // The script keys each value by its tag as eight lowercase hex digits, group then element, so
    // group 0x0010 element 0x0010 becomes "00100010". The test splits that key back at character
    // four. Elements whose value is None get no key, so the reader is never compared for them.
    const QString script = QStringLiteral(
        "import sys, json, pydicom\n"
        "out = {}\n"
        "for path in sys.argv[1:]:\n"
        "    ds = pydicom.dcmread(path)\n"
        "    values = {}\n"
        "    for element in ds:\n"
        "        if element.VR not in ('PN', 'LO', 'SH', 'LT', 'ST', 'UT', 'UC') or element.value is None:\n"
        "            continue\n"
        "        v = element.value\n"
        "        items = list(v) if isinstance(v, pydicom.multival.MultiValue) else [v]\n"
        "        values['%04x%04x' % (element.tag.group, element.tag.element)] = '\\\\'.join(str(i) for i in items)\n"
        "    out[path] = values\n"
        "print(json.dumps(out))\n");
    // The paths are passed to the script as arguments, and the JSON keys are those same path
    // strings, which is why the caller looks each file up by the exact path it passed. Output that
    // is not a JSON object gives an empty object, and the size check then fails.
    return QJsonDocument::fromJson(DcmtkTest::runPython(script, paths)).object();
}

} // namespace

TEST(DcmtkCharacterSetConverterTest, TextOfTheCharacterSetSamplesReadsAsPydicomReadsIt)
{
    const QString folder = DcmtkTest::sample("charset_files");
    // An empty folder string means the samples could not be located, so the test skips instead of
    // failing.
    if (folder.isEmpty())
        GTEST_SKIP() << "sample files not installed";
    QStringList paths;
    // The list is filtered to chr*.dcm and sorted by name. Each entry is built as folder plus "/"
    // plus name, and that exact string is both the script argument and the JSON key.
    for (const QString &name : QDir(folder).entryList({QStringLiteral("chr*.dcm")}, QDir::Files, QDir::Name))
        paths << folder + QLatin1Char('/') + name;
    const QJsonObject expected = pydicomTexts(paths);
    // pydicom must produce one entry per file; otherwise the comparison below would check nothing
    // for the missing files and still pass.
    ASSERT_EQ(expected.size(), paths.size()) << "pydicom did not read the samples";
    for (const QString &path : paths) {
        DcmtkObjectFile file(path);
        ASSERT_TRUE(file.open(0)) << path.toStdString();
        // With "default", the dataset's own Specific Character Set term decides, as the last test
        // in this file shows.
        const auto reader = file.tagReader(QStringLiteral("default"));
        const QJsonObject values = expected.value(path).toObject();
        for (auto it = values.begin(); it != values.end(); ++it) {
            // "00100010" splits into 0x0010 and 0x0010. A key that is not hex parses as 0, which
            // would look up a tag that is not present.
            const TagKey key(it.key().left(4).toUShort(nullptr, 16), it.key().mid(4).toUShort(nullptr, 16));
            QString read = reader->readTagString(key);
            // pydicom drops the padding DCMTK keeps for some values.
            while (read.endsWith(QLatin1Char(' ')))
                read.chop(1);
            // The expected text is trimmed the same way, so trailing spaces on either side never
            // make the comparison fail.
            QString want = it.value().toString();
            while (want.endsWith(QLatin1Char(' ')))
                want.chop(1);
            // pydicom also drops empty trailing name groups.
            while (read.endsWith(QLatin1Char('=')) && !want.endsWith(QLatin1Char('=')))
                read.chop(1);
            // The file name and tag are printed so that a mismatch names the exact element.
            EXPECT_EQ(read, want) << QFileInfo(path).fileName().toStdString() << " " << key.toString().toStdString();
        }
    }
}

// Each case is decoded twice: once with "=^" as delimiters and once with none. Both must give the
// same text, and the log must contain no conversion failure.
TEST(DcmtkCharacterSetConverterTest, JapaneseIso2022NamesDecodeWithoutTheToolkitsIconv)
{
    struct Case
    {
        QString term;
        QByteArray bytes;
        QString text;
    };
    // A term that starts with a backslash has an empty first value followed by the named set. In
    // the second case, the bytes before any escape are read in the first value's set.
    const Case cases[] = {
        {QStringLiteral("\\ISO 2022 IR 87"),
         QByteArray("Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B"),
         QStringLiteral("Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046")},
        {QStringLiteral("ISO 2022 IR 13\\ISO 2022 IR 87"),
         QByteArray("\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J"),
         QStringLiteral("\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73=\u5c71\u7530^\u592a\u90ce")},
        // JIS X 0212 (a character EUC-JP carries behind 0x8F).
        {QStringLiteral("\\ISO 2022 IR 159"), QByteArray("A\x1b$(D\x30\x21\x1b(B"), QStringLiteral("A\u4e02")},
        // An escape that is no Japanese set leaves the bytes as they are.
        {QStringLiteral("\\ISO 2022 IR 87"), QByteArray("ab\x1b$Zc"), QStringLiteral("ab\x1b$Zc")},
    };
    for (const Case &c : cases) {
        CapturedLog log;
        // The capture starts before the converter is built, so anything logged during construction
        // counts too.
        const DcmtkCharacterSetConverter converter(c.term);
        EXPECT_EQ(converter.decode(c.bytes.constData(), "=^"), c.text) << c.term.toStdString();
        EXPECT_EQ(converter.decode(c.bytes.constData(), nullptr), c.text) << c.term.toStdString();
        // On failure the captured lines are printed to show what was logged.
        EXPECT_FALSE(log.contains(QStringLiteral("unable to convert"))) << log.lines().join('\n').toStdString();
    }
}

// A single-valued term decodes with one code page. ISO_IR 192 bytes decode as UTF-8.
TEST(DcmtkCharacterSetConverterTest, TermsAreNormalisedAndFallBackToOneCodePage)
{
    // ISO 2022 IR 144 is single-valued Cyrillic; IR 6 gains Latin-1 as its
    // second value.
    EXPECT_EQ(DcmtkCharacterSetConverter(QStringLiteral("ISO 2022 IR 144")).decode("\xbb\xee", nullptr),
              QStringLiteral("\u041b\u044e"));
    // The escape in the middle switches the bytes after it to Latin-1, the second value added for
    // IR 6. The "=^" delimiters do not change this result.
    EXPECT_EQ(DcmtkCharacterSetConverter(QStringLiteral("ISO 2022 IR 6")).decode("Buc^J\x1b-A\xe9r\xf4me", "=^"),
              QStringLiteral("Buc^J\u00e9r\u00f4me"));
    EXPECT_EQ(DcmtkCharacterSetConverter(QStringLiteral("ISO_IR 192")).decode("\xe7\x8e\x8b", nullptr),
              QStringLiteral("\u738b"));

    // A default-constructed converter reports no term and cannot decode, yet it still maps Latin-1
    // both ways: U+00E9 becomes 0xE9, and 0xE9 becomes U+00E9.
    const DcmtkCharacterSetConverter empty;
    EXPECT_FALSE(empty.canDecode());
    EXPECT_EQ(empty.characterSetTerm(), QString());
    EXPECT_EQ(empty.encode(QStringLiteral("\u00e9"), nullptr), QByteArray("\xe9"));
    EXPECT_EQ(empty.decode("\xe9t\xe9", nullptr), QStringLiteral("\u00e9t\u00e9"));
    // An empty string encodes to an empty byte array.
    EXPECT_EQ(DcmtkCharacterSetConverter(QStringLiteral("ISO_IR 100"), true).encode(QString(), nullptr), QByteArray());

    const DcmtkCharacterSetConverter latin(QStringLiteral("ISO_IR 100"), true);
    EXPECT_EQ(latin.encode(QStringLiteral("J\u00e9r\u00f4me"), nullptr), QByteArray("J\xe9r\xf4me"));
    // One capture covers both failures below, so each check must find its own message among the
    // lines.
    CapturedLog log;
    // Not representable in Latin-1: logged, written as Latin-1 with losses.
    EXPECT_EQ(latin.encode(QStringLiteral("\u5c71"), nullptr), QByteArray("?"));
    EXPECT_TRUE(log.contains(QStringLiteral("unable to convert string \"\u5c71\" to charset ISO_IR 100")));
    // Bytes that are no UTF-8, read as UTF-8: logged, kept byte for byte.
    EXPECT_EQ(DcmtkCharacterSetConverter(QStringLiteral("ISO_IR 192")).decode("a\xff", nullptr),
              QStringLiteral("a\u00ff"));
    // The decode failure names the term, separately from the encode message checked above.
    EXPECT_TRUE(log.contains(QStringLiteral("unable to convert ISO_IR 192 string")));
}

TEST(DcmtkCharacterSetConverterTest, MultiValuedTermsDecodeSegmentBySegment)
{
    // Korean is not Japanese: its segments go through the toolkit one by one.
    const DcmtkCharacterSetConverter korean(QStringLiteral("\\ISO 2022 IR 149"));
    // Each part between "=" and "^" carries its own escape, and the expected text shows each part
    // decoded on its own.
    const QString decoded
        = korean.decode("Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf", "=^");
    EXPECT_EQ(decoded, QStringLiteral("Hong^Gildong=\u6d2a^\u5409\u6d1e=\ud64d^\uae38\ub3d9"));
}

// The reader's character-set argument overrides or defers to the dataset's term, and a fallback
// applies when the dataset has none.
TEST(DcmtkCharacterSetConverterTest, ReadersChooseTheirCharacterSetAsTold)
{
    // withoutTerm holds Latin-1 bytes and no term. latinTerm claims ISO_IR 100 but holds UTF-8
    // bytes, so the two settings give visibly different text.
    DcmDataset withoutTerm;
    withoutTerm.putAndInsertString(DCM_InstitutionName, "J\xe9r\xf4me");
    DcmDataset latinTerm;
    latinTerm.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    latinTerm.putAndInsertString(DCM_InstitutionName, "J\xc3\xa9r\xc3\xb4me");
    struct Case
    {
        DcmDataset *dataset;
        QString characterSet;
        QString fallback;
        QString text;
    };
    // "default" plus an ISO_IR 100 fallback reads the term-less bytes as Latin-1. Empty settings
    // give the same reading. "default" on latinTerm follows its term, so 0xC3 0xA9 becomes U+00C3
    // U+00A9. An explicit "ISO_IR 192" overrides the term and yields é and ô.
    const Case cases[] = {
        {&withoutTerm, QStringLiteral("default"), QStringLiteral("ISO_IR 100"), QStringLiteral("J\u00e9r\u00f4me")},
        {&withoutTerm, QString(), QString(), QStringLiteral("J\u00e9r\u00f4me")},
        {&latinTerm, QStringLiteral("default"), QString(), QStringLiteral("J\u00c3\u00a9r\u00c3\u00b4me")},
        {&latinTerm, QStringLiteral("ISO_IR 192"), QString(), QStringLiteral("J\u00e9r\u00f4me")},
    };
    for (const Case &c : cases) {
        const DcmtkDicomTagReader reader(c.dataset, c.characterSet, c.fallback);
        // Tag (0008,0080) is the InstitutionName element each dataset was given.
        EXPECT_EQ(reader.readTagString(TagKey(0x0008, 0x0080)), c.text) << c.characterSet.toStdString();
    }
}
