/*
 * Tests the storage download endpoints over a loopback HTTP listener that dispatches to
 * StorageRequestProcessor, with curl, unzip, bsdtar, python3 and ffmpeg as outside tools. A study
 * is streamed as a zip with no Content-Length, and several readers must accept it and find series
 * ordered by Series Number. A DICOM video object is served as partial content that honours start
 * and end parameters and refuses bad ranges. Response rules set through NodeRegistry add a header
 * to every answer. Tests skip when a tool is missing.
 */
#include "Objects/StoredObjectsFixture.h"

#include "Api/StorageRequestProcessor.h"
#include "Download/Downloads.h"
#include "Http/HttpResponse.h"
#include "LoopbackListener.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Nimbra;
using namespace Nimbra::Storage::Testing;
using namespace StorageTest;

namespace {

const char *const python = "/usr/bin/python3";

TEST(SafeFileName, ReplacesWhatFileSystemsRefuse)
{
    // ".." and "." have every dot replaced, path separators and <>?*| become "_", while ':' and
    // '"' are kept and "..." stays as it is.
    const std::pair<const char *, const char *> cases[] = {
        {"..", "__"}, {".", "_"}, {"a/b\\c", "a_b_c"}, {"<>?*|", "_____"}, {"a:\"b", "a:\"b"}, {"...", "..."}};
    for (const auto &c : cases)
        EXPECT_EQ(Storage::safeFileName(c.first), QString::fromUtf8(c.second)) << c.first;
}

class Downloads : public StoredObjectsTest
{
protected:
    void SetUp() override
    {
        StoredObjectsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Skips instead of failing on machines without these tools.
        for (const char *tool : {"/usr/bin/curl", "/usr/bin/bsdtar", "/usr/bin/ffmpeg"}) {
            if (!QFileInfo::exists(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        listener = std::make_unique<TestSupport::LoopbackListener>(&Storage::StorageRequestProcessor::dispatch);
        ASSERT_TRUE(listener->isListening());
    }

    QString url(const QString &pathAndQuery) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(listener->serverPort()).arg(pathAndQuery);
    }

    // Headers and body of one GET, written to files of the work folder.
    QByteArray get(const QString &pathAndQuery, const QString &bodyFile)
    {
        const QString headers = work.filePath("headers.txt");
        // curl writes the response headers to headers.txt and the body to the named file, and only
        // the headers are returned.
        listener->curl({"-D", headers, "-o", work.filePath(bodyFile), url(pathAndQuery)});
        return TestSupport::readFile(headers);
    }

    void python3(const QString &script) { run(python, {"-c", script}); }

    std::unique_ptr<TestSupport::LoopbackListener> listener;
    QTemporaryDir work;
};

TEST_P(Downloads, AStudyStreamsAsAZipThatEveryReaderAccepts)
{
    // CT_small beside a second series with one file over 2 MiB.
    const QString large = folder.filePath("src/large.dcm");
    QDir().mkpath(folder.filePath("src"));
    python3(QStringLiteral("import pydicom, os\n"
                           "d = pydicom.dcmread('%1')\n"
                           "d.SeriesInstanceUID = '1.2.826.0.1.3680043.10.7.2'\n"
                           "d.SOPInstanceUID = '1.2.826.0.1.3680043.10.7.3'\n"
                           "d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID\n"
                           "d.SeriesNumber = 2\n"
                           "d.Rows = 1100; d.Columns = 1100\n"
                           "d.PixelData = os.urandom(1100 * 1100 * 2)\n"
                           "d.save_as('%2')\n")
                .arg(ctSmallPath(), large));
    storeFiles({ctSmallPath(), large});
    // The rule adds a header to every response, and the test checks that it reaches the streamed
    // zip.
    Nimbra::NodeRegistry::setResponseRules([](HttpRequestParser &, HttpResponse &response) {
        response.addHeaders("X-Rule: applied\r\n");
    });

    // The name ".." is made safe as "__", which becomes the archive's top folder and file name.
    const QString headers = QString::fromLatin1(get("/download/study?session=10&study=" + ctStudy + "&name=..", "study.zip"));
    EXPECT_TRUE(headers.startsWith("HTTP/1.0 200 OK\r\n")) << headers.toStdString();
    EXPECT_TRUE(headers.contains("Content-Type: application/zip\r\n"));
    EXPECT_TRUE(headers.contains("Content-Disposition: attachment; filename*=UTF-8''__.zip\r\n"));
    EXPECT_TRUE(headers.contains("X-Rule: applied\r\n"));
    // The archive is streamed, so its length is not sent.
    EXPECT_FALSE(headers.contains("Content-Length"));

    const QString zip = work.filePath("study.zip");
    // Three readers must accept the archive: unzip, Python's zipfile and bsdtar.
    run("unzip", {"-tq", zip});
    EXPECT_EQ(run(python, {"-m", "zipfile", "-t", zip}).trimmed(), "Done testing");
    // bsdtar reads the stream front to back, as a browser-side unzipper does.
    const QString listing = QString::fromUtf8(run("bsdtar", {"-tvf", "-"}, TestSupport::readFile(zip)));
    EXPECT_TRUE(listing.contains("__/ST000000/SE000000/IM000000.dcm")) << listing.toStdString();
    EXPECT_TRUE(listing.contains("__/ST000000/SE000001/IM000000.dcm")) << listing.toStdString();
    const QString extracted = work.filePath("x");
    QDir().mkpath(extracted);
    run("bsdtar", {"-xf", "-", "-C", extracted}, TestSupport::readFile(zip));
    // Series in Series Number order: CT_small (1), then the large one (2).
    EXPECT_EQ(TestSupport::readFile(extracted + "/__/ST000000/SE000000/IM000000.dcm"),
              TestSupport::readFile(storedFile(ctObject)));
    EXPECT_EQ(TestSupport::readFile(extracted + "/__/ST000000/SE000001/IM000000.dcm"),
              TestSupport::readFile(storedFile("1.2.826.0.1.3680043.10.7.3")));

    // An empty name falls back to "study"; no entry starts at the root.
    const QString named = QString::fromLatin1(get("/download/study?session=10&study=" + ctStudy + "&name=", "plain.zip"));
    EXPECT_TRUE(named.contains("filename*=UTF-8''study.zip\r\n")) << named.toStdString();
    EXPECT_TRUE(QString::fromUtf8(run("unzip", {"-Z1", work.filePath("plain.zip")})).startsWith("study/ST000000/"));

    // Refusals come before any archive.
    const QByteArray missing = listener->curl({"-w", "\n%{http_code}", url("/download/study?session=10&study=1.2.3&name=x")});
    EXPECT_TRUE(missing.endsWith("\n404")) << missing.toStdString();
}

TEST_P(Downloads, AVideoIsSentInByteRanges)
{
    const QString stream = work.filePath("clip.m2v");
    // Makes a one-second, 64×64, 25 fps MPEG-2 stream to wrap into DICOM.
    run("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25", "-t", "1", "-c:v",
                   "mpeg2video", "-f", "mpeg2video", "-y", stream});
    const QString video = folder.filePath("src/video.dcm");
    // The same stream labelled HEVC, in a series of its own.
    const QString hevc = folder.filePath("src/hevc.dcm");
    QDir().mkpath(folder.filePath("src"));
    // The script wraps the stream as the encapsulated pixel data of a video object. It then saves
    // the same data under another transfer syntax, series and SOP Instance UID.
    python3(QStringLiteral("import pydicom\n"
                           "from pydicom.encaps import encapsulate\n"
                           "from pydicom.uid import UID\n"
                           "d = pydicom.dcmread('%1')\n"
                           "d.SOPClassUID = '1.2.840.10008.5.1.4.1.1.77.1.4.1'\n"
                           "d.file_meta.MediaStorageSOPClassUID = d.SOPClassUID\n"
                           "d.SeriesInstanceUID = '1.2.826.0.1.3680043.10.7.4'\n"
                           "d.SOPInstanceUID = '1.2.826.0.1.3680043.10.7.5'\n"
                           "d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID\n"
                           "d.file_meta.TransferSyntaxUID = UID('1.2.840.10008.1.2.4.100')\n"
                           "d.Rows = 64; d.Columns = 64; d.SamplesPerPixel = 3\n"
                           "d.PhotometricInterpretation = 'YBR_PARTIAL_420'; d.PlanarConfiguration = 0\n"
                           "d.BitsAllocated = 8; d.BitsStored = 8; d.HighBit = 7; d.PixelRepresentation = 0\n"
                           "d.NumberOfFrames = 25\n"
                           "for k in ['RescaleIntercept', 'RescaleSlope']:\n"
                           "    if k in d: del d[k]\n"
                           "d.PixelData = encapsulate([open('%2', 'rb').read()])\n"
                           "d['PixelData'].VR = 'OB'\n"
                           "d.is_implicit_VR = False; d.is_little_endian = True\n"
                           "d.save_as('%3', write_like_original=False)\n"
                           "d.file_meta.TransferSyntaxUID = UID('1.2.840.10008.1.2.4.107')\n"
                           "d.SeriesInstanceUID = '1.2.826.0.1.3680043.10.7.6'\n"
                           "d.SOPInstanceUID = '1.2.826.0.1.3680043.10.7.7'\n"
                           "d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID\n"
                           "d.save_as('%4', write_like_original=False)\n")
                .arg(ctSmallPath(), stream, video, hevc));
    storeFiles({video, hevc, ctSmallPath()});
    QByteArray bytes = TestSupport::readFile(stream);
    // An encapsulated fragment has an even length, so an odd stream is served with one padding
    // byte, and the expected bytes include it.
    if (bytes.size() % 2)
        bytes.append('\0');
    const qint64 size = bytes.size();
    Nimbra::NodeRegistry::setResponseRules([](HttpRequestParser &, HttpResponse &response) {
        response.addHeaders("X-Rule: applied\r\n");
    });

    const QString base = "/download/video?session=10&object=1.2.826.0.1.3680043.10.7.5";
    const QString whole = QString::fromLatin1(get(base, "whole.m2v"));
    // Even a request with no range is answered 206, with a Content-Range covering bytes 0 to
    // size−1.
    EXPECT_TRUE(whole.startsWith("HTTP/1.1 206")) << whole.toStdString();
    EXPECT_TRUE(whole.contains(QStringLiteral("Content-Range: bytes 0-%1/%2\r\n").arg(size - 1).arg(size)))
        << whole.toStdString();
    EXPECT_TRUE(whole.contains("Content-Type: video/mpeg2\r\n"));
    EXPECT_TRUE(whole.contains("accept-ranges: bytes\r\n"));
    EXPECT_TRUE(whole.contains("X-Rule: applied\r\n"));
    EXPECT_EQ(TestSupport::readFile(work.filePath("whole.m2v")), bytes);

    // A negative start still gives every byte up to the given end.
    const QString tail = QString::fromLatin1(get(base + QStringLiteral("&start=-5&end=%1").arg(size - 1), "tail.m2v"));
    EXPECT_TRUE(tail.startsWith("HTTP/1.1 206")) << tail.toStdString();
    EXPECT_EQ(TestSupport::readFile(work.filePath("tail.m2v")), bytes);
    // The end is inclusive: 10 to 19 gives 10 bytes.
    const QString middle = QString::fromLatin1(get(base + "&start=10&end=19", "middle.m2v"));
    EXPECT_TRUE(middle.contains(QStringLiteral("Content-Range: bytes 10-19/%1\r\n").arg(size)));
    EXPECT_EQ(TestSupport::readFile(work.filePath("middle.m2v")), bytes.mid(10, 10));

    // An end or start equal to the size, the largest 64-bit end, and a start after the end are all
    // refused as "invalid range" with 400.
    for (const QString &range : {QStringLiteral("&end=%1").arg(size), QStringLiteral("&start=%1").arg(size),
                                 QStringLiteral("&end=9223372036854775807"), QStringLiteral("&start=10&end=5")}) {
        const QByteArray refused = listener->curl({"-w", "\n%{http_code}", url(base + range)});
        EXPECT_EQ(refused, "invalid range\n400") << range.toStdString();
    }
    // A non-video object and the second transfer syntax are refused with 400; an unknown object
    // gives 404.
    const std::pair<QString, QByteArray> refusals[] = {
        {ctObject, "object is not a video\n400"},
        {"1.2.826.0.1.3680043.10.7.7", "video format is not supported\n400"},
        {"1.2.826.0.1.3680043.10.7.99", "object not found\n404"},
    };
    for (const auto &refusal : refusals)
        EXPECT_EQ(listener->curl({"-w", "\n%{http_code}", url("/download/video?session=10&object=" + refusal.first)}),
                  refusal.second);
}

INSTANTIATE_FOR_EVERY_DIALECT(Downloads);

} // namespace
