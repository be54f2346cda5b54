/*
 * Tests how storage errors become JSON records. A record holds its code word plus an optional
 * message and details, and toJson leaves out empty parts. DIMSE status codes map to words
 * depending on whether the operation was a store. Network results map by kind onto error records,
 * with association rejections unpacked from a packed detail value. A failure event adds status
 * "failed".
 */
#include "Errors/StorageErrors.h"

#include "Dicom/Network/NetworkResult.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

QJsonObject json(const char *text)
{
    // Invalid JSON gives an empty object, so a typo in a case would fail the comparison instead of
    // crashing.
    return QJsonDocument::fromJson(text).object();
}

Tessal::Dicom::NetworkResult networkResult(int kind, const QString &message, int status = -1, int detail = 0)
{
    Tessal::Dicom::NetworkResult result;
    result.kind = kind;
    result.message = message;
    result.dimseStatus = status;
    result.detail = detail;
    return result;
}

int rejection(int result, int source, int reason)
{
    // Packs result, source and reason. For example, rejection(2, 1, 0x0107) = 2 | 0x100 |
    // 0x01070000 = 0x01070102.
    return result | (source << 8) | (reason << 16);
}

TEST(StorageErrorsTest, RecordsTravelAsTheirCodeWordOnly)
{
    // With no message, the record carries only its code word.
    EXPECT_EQ(studyNotFoundError().toJson(), json(R"({"error": "studyNotFound"})"));
    EXPECT_EQ(zipArchiveProcessingError("invalid zip file CD position").toJson(),
              json(R"({"error": "zipArchiveProcessingError", "message": "invalid zip file CD position"})"));
    EXPECT_EQ(invalidArchivePasswordError().error, "invalidArchivePassword");
    EXPECT_EQ(scuAlreadyExisitsError().error, "scuAlreadyExisits");
}

TEST(StorageErrorsTest, DimseStatusDetails)
{
    const struct
    {
        int status;
        bool store;
        const char *details;
    } cases[] = {
        {0xC000, true, R"({"status": "cannotUnderstand"})"},
        {0xC000, false, R"({"status": "unableToProcess", "dimseCode": 49152})"},
        {0xC001, true, R"({"dimseCode": 49153})"},
        {0xC001, false, R"({"status": "unableToProcess", "dimseCode": 49153})"},
        {0xB000, false, R"({"dimseCode": 45056})"},
        {0xA700, true, R"({"status": "outOfResources"})"},
        {0xA701, false, R"({"status": "unableToCalculateNumberOfMatches"})"},
        {0xA702, false, R"({"status": "unableToPerformSubOperations"})"},
        {0xA801, false, R"({"status": "moveDestinationUnknown"})"},
        {0xA900, false, R"({"status": "dataSetDoesNotMatchSopClass"})"},
        {-1, true, R"({"dimseCode": -1})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dimseStatusDetails(c.status, c.store), json(c.details)) << std::hex << c.status << " " << c.store;
}

TEST(StorageErrorsTest, NetworkResultsMapOntoRecords)
{
    const struct
    {
        Tessal::Dicom::NetworkResult result;
        const char *record;
    } cases[] = {
        {networkResult(1, "boom"), R"({"error": "dicomUnknownNetworkError", "message": "boom"})"},
        {networkResult(2, "no"), R"({"error": "dicomAssociationCreationError", "message": "no"})"},
        {networkResult(3, "x", -1, rejection(2, 1, 0x0107)),
         R"({"error": "dicomAssociationRejected", "details": {"result": "rejectedTransient", "source": "user",
             "reason": "calledAeTitleNotRecognized"}})"},
        {networkResult(3, "", -1, rejection(1, 2, 0x0103)),
         R"({"error": "dicomAssociationRejected", "details": {"result": "rejectedPermanent", "source": "providerAsce",
             "reason": "callingAeTitleNotRecognized"}})"},
        {networkResult(3, "", -1, rejection(0, 0, 0x0302)),
         R"({"error": "dicomAssociationRejected", "details": {"result": "rejectedTransient",
             "source": "providerPresentation", "reason": "localLimitExceeded"}})"},
        {networkResult(3, "", -1, rejection(2, 3, 0)),
         R"({"error": "dicomAssociationRejected", "details": {"result": "rejectedTransient",
             "source": "providerPresentation", "reason": "calledAeTitleNotRecognized"}})"},
        {networkResult(4, "refused"), R"({"error": "dicomNetworkConnectionError", "message": "refused"})"},
        {networkResult(6, "peer said cancel"), R"({"error": "dicomOperationCanceledByPeer"})"},
        {networkResult(7, "m", 0xB000), R"({"error": "dicomGetFailure", "details": {"dimseCode": 45056}})"},
        {networkResult(8, "m", 0xC001),
         R"({"error": "dicomMoveFailure", "details": {"status": "unableToProcess", "dimseCode": 49153}})"},
        {networkResult(9, "m", 0xC000), R"({"error": "dicomStoreFailure", "details": {"status": "cannotUnderstand"}})"},
        {networkResult(10, "none"), R"({"error": "dicomNoAcceptablePresentationContext", "message": "none"})"},
        {networkResult(0, "fine"), R"({"error": ""})"},
        {networkResult(5, "stopped"), R"({"error": ""})"},
        {networkResult(42, "odd"), R"({"error": ""})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(networkResultError(c.result).toJson(), json(c.record)) << c.record;
}

TEST(StorageErrorsTest, RejectionReasons)
{
    const struct
    {
        int reason;
        const char *word;
    } cases[] = {{0x0101, "noReasonGiven"},
                 {0x0201, "noReasonGiven"},
                 {0x0102, "appContextNameNotSupported"},
                 {0x0103, "callingAeTitleNotRecognized"},
                 {0x0202, "protocolVersionNotSupported"},
                 {0x0301, "temporaryCongestion"},
                 {0x0107, "calledAeTitleNotRecognized"},
                 {0x0000, "calledAeTitleNotRecognized"},
                 {0x0302, "localLimitExceeded"}};
    for (const auto &c : cases) {
        EXPECT_EQ(dicomAssociationRejectedError(1, 1, quint16(c.reason)).details.toObject().value("reason"),
                  QLatin1String(c.word))
            << std::hex << c.reason;
    }
}

TEST(StorageErrorsTest, FailureEventsAddTheStatus)
{
    // Status "failed" is added even when the code word is empty.
    EXPECT_EQ(networkFailureStatusJson(networkResult(5, "")), json(R"({"error": "", "status": "failed"})"));
    EXPECT_EQ(networkFailureStatusJson(networkResult(4, "refused")),
              json(R"({"error": "dicomNetworkConnectionError", "message": "refused", "status": "failed"})"));
}

} // namespace

} // namespace Nimbra::Storage
