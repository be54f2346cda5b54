/*
 * Adapts QDataStream to the engine's byte callbacks and uses them to read one mask record, or a
 * whole edit queue, from a stream. Records come back in shared pointers that free them with
 * zqFree. Failures are logged with the engine's error text.
 */
#include "Imaging/3D/MaskEditStream.h"

#include "Log/Log.h"
#include "VolumeEngine/EngineErrorText.h"

#include <algorithm>
#include <limits>

namespace Tessal {

namespace {

// readRawData and writeRawData take an int length, so larger counts move in pieces of at most this
// size.
constexpr std::int64_t largestPiece = std::numeric_limits<int>::max();

void logFailure(const char *what, ZqResult code)
{
    Log::error(QStringLiteral("Failed to deserialize %1. Error code (%2): %3")
                   .arg(QLatin1String(what))
                   .arg(code)
                   .arg(engineErrorText(code)));
}

} // namespace

std::int64_t streamReadCallback(void *destination, std::int64_t count, void *stream)
{
    auto *s = static_cast<QDataStream *>(stream);
    auto *out = static_cast<char *>(destination);
    std::int64_t done = 0;
    while (done < count) {
        const int read = s->readRawData(out + done, int(std::min(count - done, largestPiece)));
        // Stops at the first call that moves nothing or fails and returns the bytes moved so far.
        // A count below the request tells the engine the transfer fell short.
        if (read <= 0)
            break;
        done += read;
    }
    return done;
}

std::int64_t streamWriteCallback(const void *data, std::int64_t count, void *stream)
{
    auto *s = static_cast<QDataStream *>(stream);
    const auto *in = static_cast<const char *>(data);
    std::int64_t done = 0;
    while (done < count) {
        const int written = s->writeRawData(in + done, int(std::min(count - done, largestPiece)));
        if (written <= 0)
            break;
        done += written;
    }
    return done;
}

QSharedPointer<ZqMask> deserializeMask(QDataStream &stream)
{
    ZqMask *record = nullptr;
    // The engine pulls its bytes through streamReadCallback, with the stream itself as the user
    // data.
    const ZqResult code = zqReadMask(streamReadCallback, &stream, &record);
    if (code != ZQ_OK) {
        logFailure("mask", code);
        return QSharedPointer<ZqMask>();
    }
    return sharedMask(record);
}

QVector<MaskEditEntry> deserializeEditQueue(QDataStream &stream)
{
    QVector<MaskEditEntry> queue;
    while (!stream.atEnd()) {
        ZqMask *record = nullptr;
        const ZqResult code = zqReadMask(streamReadCallback, &stream, &record);
        if (code != ZQ_OK) {
            logFailure("edit/undo queue", code);
            break;
        }
        queue.append(MaskEditEntry{sharedMask(record), -1});
    }
    return queue;
}

} // namespace Tessal
