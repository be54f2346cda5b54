/*
 * Serves two streamed downloads: a study as a zip archive built on the fly from its files, and one
 * byte range of a video object's frame data. Both write their own headers and apply the node's
 * response rules. Both then push data in fixed-size pieces while checking the connection and
 * cancellation, and finally drain and close the socket. The study path asks a DataSourceStudy for
 * each series and loops on waitForObject, so a study still being retrieved is archived as its
 * files arrive.
 */
#include "Download/Downloads.h"

#include "DataSource/DataSourceStudy.h"
#include "Dicom/Image/DicomImageReader.h"
#include "Dicom/ObjectContainer.h"
#include "Http/HttpRequestController.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Http/Result.h"
#include "Http/ZipResponseOutput.h"
#include "Log/Log.h"
#include "Node/NodeRegistry.h"
#include "Objects/ObjectAccess.h"
#include "Sessions/StorageSession.h"
#include "Utils/Zip/ZipStreamWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace Nimbra::Storage {

namespace {

// The archive goes out through a 1 MiB socket buffer; video goes out in 32 KiB blocks, each read
// straight from the frame data.
constexpr qint64 zipSendBufferSize = 1048576;
constexpr qint64 videoBlockSize = 32768;

void setPlainText(HttpResponse &response, int status, const char *text)
{
    response.set(status, QByteArray(text), Http::plainTextContentTypeLine);
}

Tessal::MethodController *methodControllerOf(HttpResponse &response)
{
    // A response with no controller gives a null method controller, which is passed on to the
    // writers as is.
    HttpRequestController *controller = response.controller();
    return controller ? controller->methodController() : nullptr;
}

// Why the archive cannot go on, logged once.
void logStreamEnd(HttpResponse &response, const QString &path)
{
    // A closed socket and a cancel are normal ends and are logged as debug; anything else means
    // writing the entry failed.
    if (!response.isConnected())
        Tessal::Log::debug(QStringLiteral("client socket was closed"));
    else if (response.isCanceled())
        Tessal::Log::debug(QStringLiteral("operation was canceled"));
    else
        Tessal::Log::error(QStringLiteral("unable to add file %1 into archive").arg(path));
}

} // namespace

QString safeFileName(const QString &name)
{
    QString safe = name;
    // For example, "a/b?.dcm" becomes "a_b_.dcm". Only these seven characters are replaced; names
    // made only of dots are mapped so the archive's top folder is never "." or "..".
    for (const QChar c : {QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('?'), QLatin1Char('*'), QLatin1Char('|'),
                          QLatin1Char('\\'), QLatin1Char('/')})
        safe.replace(c, QLatin1Char('_'));
    if (safe == QLatin1String("."))
        return QStringLiteral("_");
    if (safe == QLatin1String(".."))
        return QStringLiteral("__");
    return safe;
}

void applyResponseRules(HttpResponse &response)
{
    NodeRegistry::applyResponseRules(response);
}

void handleDownloadStudy(std::shared_ptr<Session> session, const QJsonObject &body, HttpResponse &response,
                         const QString &studyUid, const QString &name)
{
    QString fileName = safeFileName(name);
    // Entries must never start at the archive's root ("/ST000000/...").
    if (fileName.isEmpty())
        fileName = QStringLiteral("study");

    DataSourceList sources = DataSourceList::fromJson(body, session->userId());
    // When the body names no sources and no event queue, a signed-in user's own storage is used; a
    // user id of 0 or less leaves the list empty for requestStudy to judge.
    if (sources.isEmpty() && !sources.hasEventQueue() && session->userId() > 0)
        sources = DataSourceList(DataSource(session->userId()), -1);

    std::unique_ptr<DataSourceStudy> study;
    QStringList seriesUids;
    Result result = requestStudy(*session, sources, studyUid, study);
    if (!result.isError())
        result = study->seriesUids(seriesUids);
    if (result.isError()) {
        response.setResult(result);
        return;
    }

    response.setSendBufferSize(zipSendBufferSize);
    response.setStatus(200);
    response.setHttpVersion(QByteArrayLiteral("HTTP/1.0"));
    response.addHeaders(QByteArrayLiteral("Content-Type: application/zip\r\n"));
    response.addHeaders(QByteArrayLiteral("Content-Disposition: attachment; filename*=UTF-8''")
                        + QUrl::toPercentEncoding(fileName) + QByteArrayLiteral(".zip\r\n"));
    applyResponseRules(response);

    Tessal::MethodController *controller = methodControllerOf(response);
    ZipResponseOutput output(response);
    Tessal::ZipStreamWriter writer(output, 1);
    int archived = 0;
    bool streaming = true;
    // Series get the archive folders SE000000, SE000001 and so on, in their order in seriesUids.
    for (int seriesIndex = 0; streaming && seriesIndex < seriesUids.size(); ++seriesIndex) {
        const QString &seriesUid = seriesUids.at(seriesIndex);
        study->requestSeries(seriesUid);
        QStringList files;
        int known = 0;
        // Each pass appends the files from index known on. waitForObject blocks until object index
        // known exists, and returns false once the series has nothing more, which ends the loop; a
        // storage study makes one pass.
        do {
            study->objectFiles(seriesUid, known, files);
            for (int index = known; streaming && index < files.size(); ++index) {
                const QString &path = files.at(index);
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) {
                    Tessal::Log::error(QStringLiteral("unable to open file %1 for archiving").arg(path));
                    continue;
                }
                // For series 2 and file 15 in a download named "scan", the entry is
                // "scan/ST000000/SE000002/IM000015.dcm". A file that could not be opened leaves
                // its number unused.
                const QString entry = QStringLiteral("%1/ST000000/SE%2/IM%3.dcm")
                                          .arg(fileName)
                                          .arg(seriesIndex, 6, 10, QLatin1Char('0'))
                                          .arg(index, 6, 10, QLatin1Char('0'));
                bool readFailed = false;
                // A false return means the archive cannot go on, so all series stop. A read error
                // inside the file still counts the file as archived.
                if (!writer.addEntry(entry, file, controller, QFileInfo(file).lastModified(), &readFailed)) {
                    logStreamEnd(response, path);
                    streaming = false;
                    break;
                }
                if (readFailed)
                    Tessal::Log::error(QStringLiteral("file %1 reading error").arg(path));
                ++archived;
            }
            known = files.size();
        } while (streaming && study->waitForObject(seriesUid, known, controller));
    }
    // The archive's end is written even after a broken stream. Buffered bytes are then flushed
    // before the socket closes, because the closed connection is what ends the reply.
    if (!writer.finish())
        Tessal::Log::error(QStringLiteral("error closing zip archive"));
    Tessal::Log::debug(QStringLiteral("%1 files archived, %2 bytes sent").arg(archived).arg(response.bytesWritten()));
    response.waitForBytesWritten();
    response.closeSocket();
}

void handleDownloadVideo(std::shared_ptr<Session> session, HttpResponse &response, const QString &objectUid,
                         qint64 start, qint64 end)
{
    std::unique_ptr<Tessal::Dicom::ObjectContainer> container;
    Result result = openVideoObject(*session, objectUid, container);
    if (result.isError()) {
        response.setResult(result);
        return;
    }
    if (!container || (!container->isOpen() && !container->open(0))) {
        response.setResult(Result::internalError("invalid container for object"));
        return;
    }
    const std::shared_ptr<Tessal::Dicom::DicomImageReader> reader = container->imageReader();
    if (!reader) {
        response.setResult(Result::internalError("invalid video object"));
        return;
    }
    const qint64 size = reader->frameDataSize(0);
    // A negative start means 0, and a negative end means the last byte.
    start = std::max<qint64>(start, 0);
    // Checked before end + 1 is formed, so no value can overflow it.
    if (size <= 0 || start >= size || end >= size) {
        setPlainText(response, 400, "invalid range");
        return;
    }
    // Example: size 1000, start 200 and end -1 give endExclusive 1000, range 200-999 of 1000 and
    // 800 body bytes. Start 200 with end 99 gives endExclusive 100, which is refused with 400.
    const qint64 endExclusive = end < 0 ? size : end + 1;
    if (endExclusive < start) {
        setPlainText(response, 400, "invalid range");
        return;
    }
    const QByteArray contentType = Result::contentTypeHeader(result.contentType);
    if (contentType.isEmpty()) {
        response.setResult(Result::internalError("can't to determine content-type"));
        return;
    }
    result.rangeUnit = QByteArrayLiteral("bytes");
    result.rangeStart = start;
    result.rangeEnd = endExclusive - 1;
    result.rangeTotal = size;

    response.setSendBufferSize(videoBlockSize);
    response.setStatus(206);
    response.setHttpVersion(QByteArrayLiteral("HTTP/1.1"));
    response.addHeaders(contentType + result.contentRangeHeader() + QByteArrayLiteral("accept-ranges: bytes\r\n"));
    applyResponseRules(response);
    // The header block carries the body length, endExclusive - start.
    if (!response.sendHeaderBlock(endExclusive - start)) {
        response.closeSocket();
        return;
    }
    response.waitForBytesWritten();

    QByteArray block(int(videoBlockSize), Qt::Uninitialized);
    for (qint64 offset = start; offset < endExclusive;) {
        // Each block is 32 KiB or whatever remains. A short read, a closed socket, a cancel or a
        // failed write ends the stream early, and the socket is then closed with no more data.
        const int wanted = int(std::min(videoBlockSize, endExclusive - offset));
        const int read = reader->readFrameData(0, offset, wanted, block.data());
        if (read != wanted) {
            Tessal::Log::error(QStringLiteral("video bytes readed %1, but expected %2").arg(read).arg(wanted));
            break;
        }
        if (!response.isConnected()) {
            Tessal::Log::debug(QStringLiteral("client socket was closed"));
            break;
        }
        if (response.isCanceled()) {
            Tessal::Log::debug(QStringLiteral("operation was canceled"));
            break;
        }
        if (!response.writeBytes(block.constData(), read))
            break;
        offset += read;
    }
    response.waitForBytesWritten();
    response.closeSocket();
}

} // namespace Nimbra::Storage
