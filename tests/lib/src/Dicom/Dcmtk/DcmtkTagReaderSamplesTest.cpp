/*
 * Compares the top-level elements of nine pydicom sample files, as read through DcmtkObjectFile's
 * tag reader, with pydicom's own reading of the same files. One Python run covers every file and
 * returns JSON keyed by file path, then by tag written as eight hex digits. For each element
 * pydicom reported, the test finds it through the tag reader, checks the VR name, and then
 * compares the one kind of value the script recorded: numbers, sequence item count, MD5 of the
 * bytes, or text.
 */
#include "DcmtkTestSupport.h"

#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Tags/TagSequence.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Tessal::Dicom;

namespace {

// pydicom's view of the top level of each file: VR, and the value as
// numbers, text, an item count or the MD5 of the bytes.
QJsonObject pydicomElements(const QStringList &paths)
{
    // Only elements the script can classify are recorded: numeric VRs, sequences, OB/OW bytes of
    // defined length in little endian files, and text VRs whose raw value is still bytes. Anything
    // else is absent from the JSON and never compared. Text is decoded as Latin-1 and stripped of
    // trailing spaces and NULs.
    const QString script = QStringLiteral(
        "import sys, json, hashlib, pydicom\n"
        "out = {}\n"
        "for path in sys.argv[1:]:\n"
        "    ds = pydicom.dcmread(path, force=True)\n"
        "    little = ds.is_little_endian\n"
        "    values = {}\n"
        "    for e in ds:\n"
        "        key = '%04x%04x' % (e.tag.group, e.tag.element)\n"
        "        v = e.value\n"
        "        if e.VR in ('US', 'SS', 'UL', 'SL', 'FL', 'FD'):\n"
        "            items = list(v) if isinstance(v, (list, pydicom.multival.MultiValue)) else [v]\n"
        "            values[key] = {'vr': e.VR, 'numbers': [float(i) for i in items]}\n"
        "        elif e.VR == 'SQ':\n"
        "            values[key] = {'vr': e.VR, 'items': len(v)}\n"
        "        elif e.VR in ('OB', 'OW') and little and isinstance(v, bytes) and not e.is_undefined_length:\n"
        "            values[key] = {'vr': e.VR, 'md5': hashlib.md5(v).hexdigest()}\n"
        "        elif e.VR in ('AE', 'AS', 'CS', 'DA', 'DS', 'DT', 'IS', 'TM', 'UI', 'LO', 'SH', 'LT', 'ST', 'UT', 'PN'):\n"
        "            raw = ds.get_item(e.tag).value\n"
        "            if isinstance(raw, bytes):\n"
        "                values[key] = {'vr': e.VR, 'text': raw.decode('latin-1').rstrip(' \\x00')}\n"
        "    out[path] = values\n"
        "print(json.dumps(out))\n");
    // A failed Python run gives empty output, which parses to an empty object.
    return QJsonDocument::fromJson(DcmtkTest::runPython(script, paths)).object();
}

} // namespace

TEST(DcmtkTagReaderSamplesTest, TopLevelValuesMatchPydicom)
{
    QStringList paths;
    for (const char *name : {"CT_small.dcm", "MR_small.dcm", "MR_small_bigendian.dcm", "MR_small_implicit.dcm",
                             "waveform_ecg.dcm", "rtstruct.dcm", "test-SR.dcm", "rtplan.dcm", "JPEG2000.dcm"}) {
        const QString path = DcmtkTest::sample(QStringLiteral("test_files/") + name);
        // One missing sample skips the whole test rather than comparing a partial set.
        if (path.isEmpty())
            GTEST_SKIP() << "sample files not installed";
        paths << path;
    }
    const QJsonObject expected = pydicomElements(paths);
    // pydicom must have produced an entry for every path; otherwise the loop below would pass
    // without comparing anything for the missing files.
    ASSERT_EQ(expected.size(), paths.size()) << "pydicom did not read the samples";
    int compared = 0;
    for (const QString &path : paths) {
        DcmtkObjectFile file(path);
        ASSERT_TRUE(file.open(0)) << path.toStdString();
        const auto reader = file.tagReader(QString());
        const QJsonObject elements = expected.value(path).toObject();
        for (auto it = elements.begin(); it != elements.end(); ++it) {
            // The first four hex digits are the group and the last four the element, so "00081234"
            // becomes group 0x0008, element 0x1234.
            const TagKey key(it.key().left(4).toUShort(nullptr, 16), it.key().mid(4).toUShort(nullptr, 16));
            const QJsonObject want = it.value().toObject();
            const std::string where = QFileInfo(path).fileName().toStdString() + " " + key.toString().toStdString();
            const TagLookupResult read = reader->find(key);
            ASSERT_TRUE(read.found) << where;
            EXPECT_EQ(QString::fromLatin1(vrName(read.vr)), want.value("vr").toString()) << where;
            if (want.contains("numbers")) {
                // Multiple numbers arrive as a QVariantList, and a single value is wrapped in one,
                // so both forms compare item by item with pydicom's list.
                const QVariantList values = read.value.userType() == QMetaType::QVariantList ? read.value.toList()
                                                                                          : QVariantList{read.value};
                const QJsonArray numbers = want.value("numbers").toArray();
                ASSERT_EQ(values.size(), numbers.size()) << where;
                for (int i = 0; i < values.size(); ++i)
                    EXPECT_DOUBLE_EQ(values.at(i).toDouble(), numbers.at(i).toDouble()) << where;
            } else if (want.contains("items")) {
                // Sequences are checked twice: through the reader's itemCount and through the
                // TagSequence held in the found value.
                EXPECT_EQ(reader->itemCount(key), unsigned(want.value("items").toInt())) << where;
                EXPECT_EQ(qvariant_cast<TagSequence>(read.value).itemCount(), want.value("items").toInt()) << where;
            } else if (want.contains("md5")) {
                EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(read.value.toByteArray(), QCryptographicHash::Md5)
                                                  .toHex()),
                          want.value("md5").toString())
                    << where;
            } else {
                // The same trailing space and NUL stripping as the script, so padding to even
                // length does not count as a difference.
                QString text = read.value.toString();
                while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QChar(0)))
                    text.chop(1);
                EXPECT_EQ(text, want.value("text").toString()) << where;
            }
            ++compared;
        }
    }
    // More than 200 comparisons across the nine files guards against the script recording too few
    // elements for the test to mean much.
    EXPECT_GT(compared, 200);
}
