/*
 * Tests the DCMTK C-FIND task at three depths: building request identifiers from TagQuery
 * conditions, turning response data sets into study, series and object records, and whole
 * exchanges over a network association. The exchanges run against ScriptedFindScp, a loopback peer
 * that serves one association on its own thread, records what the requestor sent and replays a
 * list of ScriptedResponse steps. The ScriptedPeer fixture connects a DcmtkCFindTask to that peer
 * and hands found studies to a FoundStudies filter. Tests read the peer's recorded fields only
 * after finish() has joined its thread. A last group runs the same task against a live PACS
 * holding sample studies.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/Network/DcmtkCFindNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Model/TagQuery.h"
#include "Dicom/Network/CFindNetworkTask.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include "DicomPeerProcess.h"
#include "HandoverListenerFailure.h"
#include "PacsPeer.h"
#include "RecordingLog.h"
#include "TestSupport.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <gtest/gtest.h>

#include <QDate>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Tessal;
using namespace Tessal::Dicom;
using TestSupport::LogRecorder;

namespace {

// The one abstract syntax ScriptedFindScp accepts and names in every response it sends; the
// exchange tests also check that the requestor asked for it.
const char *const findModel = "1.2.840.10008.5.1.4.1.2.2.1";

// CT_small.dcm as the PACS holds it.
const char *const ctStudyUid = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
// Series and instance of the CT sample study, expected as the single answers of the series and
// image searches against the PACS.
const char *const ctSeriesUid = "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322";
const char *const ctInstanceUid = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";
const char *const ctImageStorage = "1.2.840.10008.5.1.4.1.1.2";
// Checked only for presence in the full study list, and as the single match of the MR modality
// search.
const char *const mrStudyUid = "1.3.6.1.4.1.5962.1.2.4.20040826185059.5457";
// JPEG2000.dcm: a secondary capture that names its one frame.
const char *const nmStudyUid = "1.3.6.1.4.1.5962.1.2.8.20040826185059.5457";
// The image search on this series expects one object whose frame count the PACS supplies.
const char *const nmSeriesUid = "1.3.6.1.4.1.5962.1.3.8.1.20040826185059.5457";

// Builds parameters for one peer with a fixed calling AE title; charset is an integer code passed
// through unchanged. The identifier tests show what it becomes: 1 sends ISO_IR 192, 2 sends ISO_IR
// 100, and 0 or 9 send an empty SpecificCharacterSet.
ConnectionParameters peerAt(const QString &host, int port, const QString &calledAeTitle, int charset = 0)
{
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = calledAeTitle;
    parameters.host = host;
    parameters.port = port;
    parameters.charset = charset;
    return parameters;
}

// Reads all values of the element as one backslash-joined string and ignores the returned
// condition. Since value starts empty, an absent tag and an empty one both give "", which is why
// tests that care check tagExists as well.
std::string stringOf(DcmItem &item, const DcmTagKey &key)
{
    OFString value;
    item.findAndGetOFStringArray(key, value);
    return value.c_str();
}

// The study identifier of a query as it lands in a data set.
std::unique_ptr<DcmFileFormat> studyIdentifierOf(const TagQuery &query, int charset = 1)
{
    // The connection is never opened: studyIdentifier needs only its parameters, and
    // characterSet() turns the integer code into the name the tag writer encodes with and writes
    // into the identifier.
    DcmtkCFindTask task(std::make_shared<ScuConnection>(peerAt("127.0.0.1", 104, "PEER", charset)));
    auto object = std::make_shared<DcmFileFormat>();
    DcmtkFileFormatContainer container(object);
    task.studyIdentifier(container.tagWriter(task.connection()->parameters.characterSet()), query);
    // Copy-constructs a new file format so the caller owns the result independently of the
    // container and the shared object it wraps.
    return std::make_unique<DcmFileFormat>(*object);
}

// ---------------------------------------------------------------------------
// A C-FIND SCP on loopback that answers one request with scripted responses.

struct ScriptedResponse
{
    // The default step is a pending match that carries an identifier; finalStatus overrides the
    // status and drops the data set.
    Uint16 status = STATUS_FIND_Pending_MatchesAreContinuing;
    // Elements of the response identifier; none with withDataSet sends an
    // identifier holding only the query level.
    std::vector<std::pair<DcmTagKey, std::string>> identifier;
    // When false the response announces no data set and the identifier vector is not sent, even if
    // it has entries.
    bool withDataSet = true;
    // Added to the request's message ID when answering; with an offset of 1 a request numbered 1
    // gets a response naming 2, which the requestor must not accept.
    int messageIdOffset = 0;
    // Wait for the requestor's C-CANCEL-RQ before sending this one.
    bool afterCancel = false;
};

// A pending match with the elements a study record reads. Tests edit the returned step to make
// variants: change its status, or erase index 1, which is the StudyInstanceUID pair.
ScriptedResponse pendingStudy(const std::string &uid, const std::string &name)
{
    ScriptedResponse response;
    response.identifier = {{DCM_QueryRetrieveLevel, "STUDY"},
                           {DCM_StudyInstanceUID, uid},
                           {DCM_PatientName, name},
                           {DCM_ModalitiesInStudy, "CT\\MR"},
                           {DCM_NumberOfStudyRelatedInstances, "3"}};
    return response;
}

// A response with no identifier, used for final statuses; afterCancel makes the peer consume one
// command before sending it.
ScriptedResponse finalStatus(Uint16 status, bool afterCancel = false)
{
    ScriptedResponse response;
    response.status = status;
    response.withDataSet = false;
    response.afterCancel = afterCancel;
    return response;
}

// A C-FIND SCP that serves exactly one association and then stops. The constructor starts the
// serving thread, which writes the public result fields; callers read them only after finish() or
// the destructor has joined that thread.
class ScriptedFindScp
{
public:
    // Picks a free port and opens the acceptor on it. If that fails m_network stays null, no
    // thread starts and isListening reports false. onRequest runs on the peer thread right after
    // the request identifier arrives and before any response goes out.
    explicit ScriptedFindScp(std::vector<ScriptedResponse> script, std::function<void()> onRequest = {})
        : m_script(std::move(script))
        , m_onRequest(std::move(onRequest))
    {
        port = TestSupport::freeTcpPort();
        if (ASC_initializeNetwork(NET_ACCEPTOR, port, 10, &m_network).bad())
            m_network = nullptr;
        else
            m_thread = std::thread([this]() { serve(); });
    }

    // Joins before dropping the network, so the serving thread is never still using a network that
    // has been dropped.
    ~ScriptedFindScp()
    {
        finish();
        if (m_network)
            ASC_dropNetwork(&m_network);
    }

    bool isListening() const { return m_network != nullptr; }

    // Waits until the peer has served its association; read the results after.
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // Chosen in the constructor from a free TCP port; the requestor connects here.
    quint16 port = 0;
    // Set, together with the three fields below and requestIdentifier, only once both a C-FIND-RQ
    // command and its identifier have arrived; any other first command leaves all of them at their
    // defaults.
    bool requestReceived = false;
    DIC_US requestMessageId = 0;
    T_DIMSE_Priority requestPriority = DIMSE_PRIORITY_MEDIUM;
    std::string requestSopClass;
    // Owns the data set received as the request identifier; null until a request has arrived.
    std::unique_ptr<DcmDataset> requestIdentifier;
    // Set by any C-CANCEL-RQ seen after the request; cancelledMessageId keeps the ID named by the
    // last one seen.
    bool cancelReceived = false;
    DIC_US cancelledMessageId = 0;
    // True only when the requestor asked to release and the acknowledgement went out; an abort, an
    // error or a timeout leaves it false.
    bool released = false;

private:
    // Every wait is bounded, so a requestor that misbehaves fails the test
    // instead of hanging it.
    static const int waitSeconds = 10;

    // Polls for an association in non-blocking tries of one second each, up to 2 * waitSeconds
    // tries (about 20 seconds), destroying any association left over from a failed try. It accepts
    // only findModel in implicit little endian, converses if the acknowledgement goes out, and
    // drops and destroys the association in every case where one arrived.
    void serve()
    {
        T_ASC_Association *association = nullptr;
        for (int attempt = 0; attempt < 2 * waitSeconds && !association; ++attempt) {
            if (ASC_receiveAssociation(m_network, &association, 16384, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 1)
                    .bad()
                && association)
                ASC_destroyAssociation(&association);
        }
        if (!association)
            return;
        const char *models[] = {findModel};
        const char *syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
        ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, models, 1, syntaxes, 1);
        if (ASC_acknowledgeAssociation(association).good())
            converse(association);
        ASC_dropSCPAssociation(association, 1);
        ASC_destroyAssociation(&association);
    }

    // Receives one C-FIND-RQ and its identifier, records them, then plays the script in order. A
    // failure to receive, or a first command other than C-FIND-RQ, returns before anything is
    // recorded, so requestReceived stays false.
    void converse(T_ASC_Association *association)
    {
        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message request{};
        if (DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, waitSeconds, &presentationContextId, &request,
                                 nullptr)
                .bad()
            || request.CommandField != DIMSE_C_FIND_RQ)
            return;
        DcmDataset *identifier = nullptr;
        if (DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, waitSeconds, &presentationContextId,
                                         &identifier, nullptr, nullptr)
                .bad())
            return;
        // Recorded before onRequest runs, so the callback and the later checks both see the
        // request.
        requestIdentifier.reset(identifier);
        requestReceived = true;
        requestMessageId = request.msg.CFindRQ.MessageID;
        requestPriority = request.msg.CFindRQ.Priority;
        requestSopClass = request.msg.CFindRQ.AffectedSOPClassUID;
        // Runs on the peer thread; the stop test uses it to stop the requestor's controller while
        // the requestor is waiting for its first response.
        if (m_onRequest)
            m_onRequest();

        // A step marked afterCancel first consumes one command of any kind, then sends. If the
        // association ended instead, or a send fails, the rest of the script is skipped.
        for (const ScriptedResponse &step : m_script) {
            if (step.afterCancel && !waitForCommand(association))
                return;
            if (!sendResponse(association, presentationContextId, step))
                return;
        }
        // Serve whatever comes next (a late C-CANCEL-RQ, the release) until
        // the association ends.
        while (waitForCommand(association)) {
        }
    }

    // Builds the C-FIND-RSP for one step from the recorded request ID and the step's fields, and
    // sends it with or without a data set; returns false when the send fails, which ends the
    // script in converse.
    bool sendResponse(T_ASC_Association *association, T_ASC_PresentationContextID presentationContextId,
                      const ScriptedResponse &step)
    {
        T_DIMSE_Message response{};
        response.CommandField = DIMSE_C_FIND_RSP;
        T_DIMSE_C_FindRSP &find = response.msg.CFindRSP;
        // The sum is cast back to the 16-bit message ID type; with offset 1 and request 1 the
        // response names 2.
        find.MessageIDBeingRespondedTo = static_cast<DIC_US>(requestMessageId + step.messageIdOffset);
        find.DimseStatus = step.status;
        find.DataSetType = step.withDataSet ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        find.opts = O_FIND_AFFECTEDSOPCLASSUID;
        OFStandard::strlcpy(find.AffectedSOPClassUID, findModel, sizeof(find.AffectedSOPClassUID));
        DcmDataset dataset;
        for (const auto &element : step.identifier)
            dataset.putAndInsertString(element.first, element.second.c_str());
        // A data set that is present but has no scripted elements still goes out holding only the
        // query level, so the requestor receives an identifier without any UID.
        if (step.withDataSet && step.identifier.empty())
            dataset.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        return DIMSE_sendMessageUsingMemoryData(association, presentationContextId, &response, nullptr,
                                                step.withDataSet ? &dataset : nullptr, nullptr, nullptr)
            .good();
    }

    // One command or the release; false when the association ended.
    bool waitForCommand(T_ASC_Association *association)
    {
        // Each call consumes exactly one command or the release; the caller decides what to do
        // after it.
        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message message{};
        const OFCondition condition = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, waitSeconds,
                                                           &presentationContextId, &message, nullptr);
        // A release request ends the wait; acknowledging it lets the requestor's release complete,
        // and released records whether the acknowledgement went out.
        if (condition == DUL_PEERREQUESTEDRELEASE) {
            released = ASC_acknowledgeRelease(association).good();
            return false;
        }
        // A timeout, an abort or any other receive error also ends serving.
        if (condition.bad())
            return false;
        // Any command other than a cancel is read and ignored but still counts as the one command
        // consumed.
        if (message.CommandField == DIMSE_C_CANCEL_RQ) {
            cancelReceived = true;
            cancelledMessageId = message.msg.CCancelRQ.MessageIDBeingRespondedTo;
        }
        return true;
    }

    // Played once, in order, after the request arrives.
    std::vector<ScriptedResponse> m_script;
    std::function<void()> m_onRequest;
    // Null when the acceptor could not be opened; it decides whether the thread starts and whether
    // the destructor drops the network.
    T_ASC_Network *m_network = nullptr;
    std::thread m_thread;
};

// Collects every record the search hands to its filter and can make the filter answer false once.
struct FoundStudies
{
    std::vector<StudyListRecord> records;
    // Answer false for this record (1-based), true for the others.
    int stopAt = 0;

    // The lambda captures this, so the FoundStudies must outlive the search. The record is stored
    // before the answer, so the one that stops the search is still kept: with stopAt 1 the first
    // record is stored and the filter returns false. stopAt 0 never equals a size of 1 or more, so
    // every record passes.
    CFindNetworkTask::StudyFilter filter()
    {
        return [this](const StudyListRecord &record) {
            records.push_back(record);
            return int(records.size()) != stopAt;
        };
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Request identifiers

TEST(CFindIdentifiers, StudyQueryConditionsBecomeMatchingValues)
{
    // b is February 1st, so "before b" ends on January 31st while "on or before b" ends on
    // February 1st.
    const QDate a(2004, 1, 1);
    const QDate b(2004, 2, 1);
    struct Case
    {
        const char *name;
        std::function<void(TagQuery &)> conditions;
        DcmTagKey key;
        const char *sent;
    };
    // Mode numbers as the cases name them: for text 0 equal, 1 starts with, 2 contains, 3 ends
    // with, 4 pattern; for dates 0 on, 1 before, 2 on or before, 3 after, 4 on or after. Strict
    // bounds move the date by one day, e.g. after 2004-01-01 becomes 20040102-. An out-of-range
    // date mode (7) sends nothing.
    const Case cases[] = {
        {"no condition", [](TagQuery &) {}, DCM_PatientName, ""},
        {"name equal", [](TagQuery &q) { q.addTextCondition(TagQuery::PatientNameField, "smith", 0, false); },
         DCM_PatientName, "smith"},
        {"name starts with", [](TagQuery &q) { q.addTextCondition(TagQuery::PatientNameField, "smith", 1, false); },
         DCM_PatientName, "smith*"},
        {"name contains", [](TagQuery &q) { q.addTextCondition(TagQuery::PatientNameField, "smith", 2, true); },
         DCM_PatientName, "*smith*"},
        {"name ends with", [](TagQuery &q) { q.addTextCondition(TagQuery::PatientNameField, "smith", 3, false); },
         DCM_PatientName, "*smith"},
        {"name pattern", [](TagQuery &q) { q.addTextCondition(TagQuery::PatientNameField, "sm?th", 4, false); },
         DCM_PatientName, "sm?th"},
        {"patient id", [](TagQuery &q) { q.addTextCondition(TagQuery::PatientIdField, "1CT", 1, false); },
         DCM_PatientID, "1CT*"},
        {"study uid", [](TagQuery &q) { q.addTextCondition(TagQuery::StudyUidField, "1.2.3", 0, false); },
         DCM_StudyInstanceUID, "1.2.3"},
        {"description", [](TagQuery &q) { q.addTextCondition(TagQuery::DescriptionField, "head", 2, false); },
         DCM_StudyDescription, "*head*"},
        {"accession", [](TagQuery &q) { q.addTextCondition(TagQuery::AccessionNumberField, "77", 3, false); },
         DCM_AccessionNumber, "*77"},
        {"date on", [&](TagQuery &q) { q.addDateCondition(TagQuery::StudyDateField, a, 0); }, DCM_StudyDate,
         "20040101-20040101"},
        {"date before", [&](TagQuery &q) { q.addDateCondition(TagQuery::StudyDateField, a, 1); }, DCM_StudyDate,
         "-20031231"},
        {"date on or before", [&](TagQuery &q) { q.addDateCondition(TagQuery::StudyDateField, a, 2); },
         DCM_StudyDate, "-20040101"},
        {"date after", [&](TagQuery &q) { q.addDateCondition(TagQuery::StudyDateField, a, 3); }, DCM_StudyDate,
         "20040102-"},
        {"date on or after", [&](TagQuery &q) { q.addDateCondition(TagQuery::StudyDateField, a, 4); },
         DCM_StudyDate, "20040101-"},
        {"date unknown mode", [&](TagQuery &q) { q.addDateCondition(TagQuery::StudyDateField, a, 7); },
         DCM_StudyDate, ""},
        {"range from on or after to before",
         [&](TagQuery &q) {
             q.addDateCondition(TagQuery::StudyDateField, a, 4);
             q.addDateCondition(TagQuery::StudyDateField, b, 1);
         },
         DCM_StudyDate, "20040101-20040131"},
        {"range given upper bound first",
         [&](TagQuery &q) {
             // The upper bound given first still produces the same range as the lower bound given
             // first.
             q.addDateCondition(TagQuery::StudyDateField, b, 1);
             q.addDateCondition(TagQuery::StudyDateField, a, 4);
         },
         DCM_StudyDate, "20040101-20040131"},
        {"range from after to on or before",
         [&](TagQuery &q) {
             q.addDateCondition(TagQuery::StudyDateField, a, 3);
             q.addDateCondition(TagQuery::StudyDateField, b, 2);
         },
         DCM_StudyDate, "20040102-20040201"},
        {"two lower bounds",
         [&](TagQuery &q) {
             // Two bounds on the same side cannot form one range, so the date is sent empty; three
             // conditions likewise send nothing.
             q.addDateCondition(TagQuery::StudyDateField, a, 3);
             q.addDateCondition(TagQuery::StudyDateField, b, 4);
         },
         DCM_StudyDate, ""},
        {"three conditions",
         [&](TagQuery &q) {
             q.addDateCondition(TagQuery::StudyDateField, a, 4);
             q.addDateCondition(TagQuery::StudyDateField, b, 1);
             q.addDateCondition(TagQuery::StudyDateField, b, 2);
         },
         DCM_StudyDate, ""},
        {"invalid date", [](TagQuery &q) { q.addDateCondition(TagQuery::StudyDateField, QDate(), 0); },
         DCM_StudyDate, ""},
        {"birth date range",
         [&](TagQuery &q) {
             // Before 1980-03-01 ends on 19800229, since 1980 is a leap year and the day before
             // March 1st is February 29th.
             q.addDateCondition(TagQuery::BirthDateField, QDate(1970, 3, 1), 4);
             q.addDateCondition(TagQuery::BirthDateField, QDate(1980, 3, 1), 1);
         },
         DCM_PatientBirthDate, "19700301-19800229"},
        {"import date is not sent", [&](TagQuery &q) { q.addDateCondition(TagQuery::StudyDateTimeField, a, 0); },
         DCM_StudyDate, ""},
        {"modalities equal", [](TagQuery &q) { q.addListCondition(0, {"CT", "MR"}, 0); }, DCM_ModalitiesInStudy,
         "CT\\MR"},
        {"modalities any", [](TagQuery &q) { q.addListCondition(0, {"CT", "MR"}, 1); }, DCM_ModalitiesInStudy,
         "CT\\MR"},
        {"modalities all", [](TagQuery &q) { q.addListCondition(0, {"CT", "MR"}, 2); }, DCM_ModalitiesInStudy, ""},
        {"body parts", [](TagQuery &q) { q.addListCondition(1, {"HEAD"}, 1); }, DCM_BodyPartExamined, "HEAD"},
    };
    // Every case must still find its key present, empty when the condition sends nothing, since
    // stringOf alone cannot tell absent from empty.
    for (const Case &test : cases) {
        TagQuery query;
        test.conditions(query);
        std::unique_ptr<DcmFileFormat> object = studyIdentifierOf(query);
        DcmDataset &identifier = *object->getDataset();
        EXPECT_TRUE(identifier.tagExists(test.key)) << test.name;
        EXPECT_EQ(stringOf(identifier, test.key), test.sent) << test.name;
    }
}

TEST(CFindIdentifiers, EmptyQueryAsksForEveryStudyKeyInThePeersCharacterSet)
{
    // Pairs of charset code and the SpecificCharacterSet value it sends; both 0 and 9 keep the
    // element but leave it empty.
    const std::pair<int, const char *> charsets[] = {{1, "ISO_IR 192"}, {2, "ISO_IR 100"}, {0, ""}, {9, ""}};
    for (const auto &charset : charsets) {
        std::unique_ptr<DcmFileFormat> object = studyIdentifierOf(TagQuery(), charset.first);
        DcmDataset &identifier = *object->getDataset();
        EXPECT_EQ(stringOf(identifier, DCM_QueryRetrieveLevel), "STUDY");
        EXPECT_TRUE(identifier.tagExists(DCM_SpecificCharacterSet)) << charset.first;
        EXPECT_EQ(stringOf(identifier, DCM_SpecificCharacterSet), charset.second);
        const DcmTagKey returnKeys[] = {DCM_PatientName,        DCM_PatientID,        DCM_PatientBirthDate,
                                        DCM_PatientSex,         DCM_PatientAge,       DCM_StudyInstanceUID,
                                        DCM_StudyDescription,   DCM_AccessionNumber,  DCM_StudyDate,
                                        DCM_StudyTime,          DCM_InstitutionName,  DCM_ModalitiesInStudy,
                                        DCM_BodyPartExamined,   DCM_NumberOfStudyRelatedInstances};
        for (const DcmTagKey &key : returnKeys) {
            EXPECT_TRUE(identifier.tagExists(key)) << key.toString().c_str();
            EXPECT_EQ(stringOf(identifier, key), "") << key.toString().c_str();
        }
        // 16 is the query level, the character set and the 14 return keys, so no other element may
        // be added.
        EXPECT_EQ(identifier.card(), 16u);
    }
}

TEST(CFindIdentifiers, NonAsciiNameIsEncodedInThePeersCharacterSet)
{
    TagQuery query;
    // The two UTF-8 bytes of the name's non-ASCII letter must come out as a single byte under
    // charset 2, which is ISO_IR 100, followed by the starts-with wildcard.
    query.addTextCondition(TagQuery::PatientNameField, QString::fromUtf8("M\xc3\xbcller"), 1, false);
    std::unique_ptr<DcmFileFormat> object = studyIdentifierOf(query, 2);
    EXPECT_EQ(stringOf(*object->getDataset(), DCM_PatientName), "M\xfcller*");
}

TEST(CFindIdentifiers, SeriesAndImageLevelsNameTheirParentsAndAskForTheRest)
{
    auto object = std::make_shared<DcmFileFormat>();
    DcmtkFileFormatContainer container(object);
    // Series and image identifiers are static helpers fed a tag writer directly, so no task or
    // connection is needed.
    CFindNetworkTask::seriesIdentifier(container.tagWriter("ISO_IR 192"), "1.2.3");
    DcmDataset &series = *object->getDataset();
    EXPECT_EQ(stringOf(series, DCM_QueryRetrieveLevel), "SERIES");
    EXPECT_EQ(stringOf(series, DCM_StudyInstanceUID), "1.2.3");
    for (const DcmTagKey &key : {DCM_SeriesInstanceUID, DCM_SeriesNumber, DCM_Modality, DCM_SeriesDescription,
                                 DCM_SeriesDate, DCM_SeriesTime, DCM_BodyPartExamined,
                                 DCM_NumberOfSeriesRelatedInstances}) {
        EXPECT_TRUE(series.tagExists(key)) << key.toString().c_str();
        EXPECT_EQ(stringOf(series, key), "");
    }
    // Unlike the study identifier, the lower levels carry no SpecificCharacterSet even though the
    // writer was given a character set name.
    EXPECT_FALSE(series.tagExists(DCM_SpecificCharacterSet));
    // 10 is the query level, the study UID and the 8 return keys.
    EXPECT_EQ(series.card(), 10u);

    auto imageObject = std::make_shared<DcmFileFormat>();
    DcmtkFileFormatContainer imageContainer(imageObject);
    CFindNetworkTask::imageIdentifier(imageContainer.tagWriter("ISO_IR 192"), "1.2.3", "1.2.3.4");
    DcmDataset &image = *imageObject->getDataset();
    EXPECT_EQ(stringOf(image, DCM_QueryRetrieveLevel), "IMAGE");
    EXPECT_EQ(stringOf(image, DCM_StudyInstanceUID), "1.2.3");
    EXPECT_EQ(stringOf(image, DCM_SeriesInstanceUID), "1.2.3.4");
    for (const DcmTagKey &key : {DCM_SOPInstanceUID, DCM_SOPClassUID, DCM_NumberOfFrames})
        EXPECT_TRUE(image.tagExists(key)) << key.toString().c_str();
    EXPECT_FALSE(image.tagExists(DCM_SpecificCharacterSet));
    // 6 is the query level, the two parent UIDs and the three return keys.
    EXPECT_EQ(image.card(), 6u);
}

// ---------------------------------------------------------------------------
// Response records

TEST(CFindRecords, StudyResponseFillsTheRecordAndMissingValuesKeepTheirDefaults)
{
    struct Case
    {
        const char *name;
        const char *modalities;
        const char *count;
        QStringList expectedModalities;
        int expectedCount;
    };
    // An absent ModalitiesInStudy gives a list with one empty string, not an empty list; a doubled
    // backslash keeps the empty value between CT and MR; an absent count reads as 0.
    const Case cases[] = {
        {"both present", "CT\\MR", "12", {"CT", "MR"}, 12},
        {"both absent", nullptr, nullptr, {""}, 0},
        {"empty modality in the middle", "CT\\\\MR", "0", {"CT", "", "MR"}, 0},
    };
    for (const Case &test : cases) {
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
        dataset.putAndInsertString(DCM_PatientName, "Doe^Jane");
        dataset.putAndInsertString(DCM_PatientID, "ID7");
        dataset.putAndInsertString(DCM_PatientSex, "F");
        dataset.putAndInsertString(DCM_PatientBirthDate, "19700102");
        dataset.putAndInsertString(DCM_StudyDate, "20040119");
        dataset.putAndInsertString(DCM_StudyTime, "072730");
        dataset.putAndInsertString(DCM_StudyDescription, "head");
        dataset.putAndInsertString(DCM_AccessionNumber, "A1");
        dataset.putAndInsertString(DCM_PatientAge, "034Y");
        if (test.modalities)
            dataset.putAndInsertString(DCM_ModalitiesInStudy, test.modalities);
        if (test.count)
            dataset.putAndInsertString(DCM_NumberOfStudyRelatedInstances, test.count);
        DcmtkDicomTagReader reader(&dataset, "default", "ISO_IR 100");
        StudyListRecord record;
        // The reader returns the filter's answer, true here.
        EXPECT_TRUE(CFindNetworkTask::readStudyRecord(reader, [&record](const StudyListRecord &r) {
            record = r;
            return true;
        })) << test.name;
        EXPECT_EQ(record.studyInstanceUid, "1.2.3") << test.name;
        EXPECT_EQ(record.patient.name, "Doe^Jane");
        EXPECT_EQ(record.patient.patientId, "ID7");
        EXPECT_EQ(record.patient.sex, "F");
        EXPECT_EQ(record.patient.birthDate, "19700102");
        EXPECT_EQ(record.study.date, "20040119");
        EXPECT_EQ(record.study.time, "072730");
        EXPECT_EQ(record.study.description, "head");
        EXPECT_EQ(record.study.accessionNumber, "A1");
        EXPECT_EQ(record.study.patientAge, "034Y");
        EXPECT_EQ(record.modalities, test.expectedModalities) << test.name;
        EXPECT_EQ(record.objectCount, test.expectedCount) << test.name;
        // Fields a study response does not fill keep their defaults: no regions, and -1 for the
        // series and image counts that stay unknown.
        EXPECT_TRUE(record.regions.isEmpty());
        EXPECT_EQ(record.seriesCount, -1);
        EXPECT_EQ(record.imageCount, -1);
    }
}

TEST(CFindRecords, ResponsesWithoutTheirLevelsUidNeverReachTheFilter)
{
    LogRecorder log;
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_PatientName, "Doe^Jane");
    // An empty UID cannot name anything to retrieve.
    dataset.putAndInsertString(DCM_SOPInstanceUID, "");
    DcmtkDicomTagReader reader(&dataset, "default");
    int calls = 0;
    // The lambdas would count any call; their int result converts to the filter's bool.
    EXPECT_FALSE(CFindNetworkTask::readStudyRecord(reader, [&calls](const StudyListRecord &) { return ++calls; }));
    EXPECT_FALSE(CFindNetworkTask::readSeriesRecord(reader, [&calls](const SeriesListRecord &) { return ++calls; }));
    EXPECT_FALSE(CFindNetworkTask::readObjectRecord(reader, [&calls](const ObjectListRecord &) { return ++calls; }));
    EXPECT_EQ(calls, 0);
    const QStringList errors = log.messages(Log::Error);
    // One error per reader in call order, each under the CFindNetworkTask source prefix and ending
    // with the missing tag's name.
    ASSERT_EQ(errors.size(), 3);
    const char *const texts[] = {"StudyInstanceUID is absent", "SeriesInstanceUID is absent",
                                 "SOPInstanceUID is absent"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(errors.at(i).startsWith("lib/src/Dicom/Network/CFindNetworkTask:")) << errors.at(i).toStdString();
        EXPECT_TRUE(errors.at(i).endsWith(QString(" ") + texts[i])) << errors.at(i).toStdString();
    }
}

TEST(CFindRecords, SeriesAndImageResponsesFillTheirRecords)
{
    DcmDataset series;
    series.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4");
    series.putAndInsertString(DCM_SeriesDescription, "axial");
    series.putAndInsertString(DCM_SeriesDate, "19970430");
    series.putAndInsertString(DCM_SeriesTime, "112749");
    series.putAndInsertString(DCM_SeriesNumber, "5");
    series.putAndInsertString(DCM_Modality, "CT");
    series.putAndInsertString(DCM_BodyPartExamined, "HEAD");
    series.putAndInsertString(DCM_NumberOfSeriesRelatedInstances, "40");
    SeriesListRecord seriesRecord;
    // The filter answers false here and the reader passes that answer back.
    EXPECT_FALSE(CFindNetworkTask::readSeriesRecord(DcmtkDicomTagReader(&series, "default"),
                                                    [&seriesRecord](const SeriesListRecord &r) {
                                                        seriesRecord = r;
                                                        return false;
                                                    }));
    EXPECT_EQ(seriesRecord.seriesInstanceUid, "1.2.3.4");
    EXPECT_EQ(seriesRecord.series.description, "axial");
    EXPECT_EQ(seriesRecord.series.date, "19970430");
    EXPECT_EQ(seriesRecord.series.time, "112749");
    EXPECT_EQ(seriesRecord.series.number, "5");
    EXPECT_EQ(seriesRecord.series.modality, "CT");
    EXPECT_EQ(seriesRecord.series.bodyPart, "HEAD");
    EXPECT_EQ(seriesRecord.objectCount, 40);
    EXPECT_TRUE(seriesRecord.thumbnail.isEmpty());
    EXPECT_EQ(seriesRecord.imageCount, -1);
    // Counts a series response does not carry stay -1, and no thumbnail is set.
    EXPECT_EQ(seriesRecord.volumeCount, -1);

    struct Case
    {
        const char *frames;
        int expected;
    };
    // Frames absent, empty or not a number all read as 0; the -7 set beforehand shows that the
    // reader overwrote the field in each case.
    for (const Case &test : {Case{nullptr, 0}, Case{"12", 12}, Case{"", 0}, Case{"many", 0}}) {
        DcmDataset image;
        image.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
        if (test.frames)
            image.putAndInsertString(DCM_NumberOfFrames, test.frames, OFFalse);
        ObjectListRecord record;
        record.numberOfFrames = -7;
        EXPECT_TRUE(CFindNetworkTask::readObjectRecord(DcmtkDicomTagReader(&image, "default"),
                                                       [&record](const ObjectListRecord &r) {
                                                           record = r;
                                                           return true;
                                                       }));
        EXPECT_EQ(record.sopInstanceUid, "1.2.3.4.5");
        EXPECT_TRUE(record.sopClassUid.isEmpty());
        EXPECT_EQ(record.numberOfFrames, test.expected) << (test.frames ? test.frames : "absent");
    }
}

TEST(CFindRecords, ImageCountFollowsFramesAndClass)
{
    struct Case
    {
        const char *sopClass;
        int frames;
        int expected;
    };
    // A single-frame image class with 0 frames counts as one image; the enhanced class returns -1
    // when frames are 0; the PDF class and an empty class count only their frames.
    const Case cases[] = {
        {ctImageStorage, 0, 1},
        {ctImageStorage, 3, 3},
        {"1.2.840.10008.5.1.4.1.1.2.1", 0, -1}, // enhanced CT: frames only known from the object
        {"1.2.840.10008.5.1.4.1.1.104.1", 0, 0}, // encapsulated PDF
        {"1.2.840.10008.5.1.4.1.1.104.1", 2, 2},
        {"", 0, 0},
    };
    for (const Case &test : cases) {
        ObjectListRecord record;
        record.sopClassUid = test.sopClass;
        record.numberOfFrames = test.frames;
        EXPECT_EQ(record.imageCount(), test.expected) << test.sopClass << " " << test.frames;
    }
}

// ---------------------------------------------------------------------------
// Exchanges with a scripted peer

class ScriptedPeer : public ::testing::Test
{
protected:
    // Runs a study search against a peer that plays the script.
    NetworkResult findStudiesWith(std::vector<ScriptedResponse> script, FoundStudies &found,
                                  const TagQuery &query = TagQuery())
    {
        // Each call replaces scp, so a previous peer is destroyed and joined here. Set onRequest
        // and afterFind before calling. Charset 1 makes every request carry ISO_IR 192.
        scp = std::make_unique<ScriptedFindScp>(std::move(script), onRequest);
        EXPECT_TRUE(scp->isListening());
        DcmtkCFindTask task(peerAt("127.0.0.1", scp->port, "FINDSCP", 1));
        const NetworkResult connected = task.connect(&controller);
        EXPECT_EQ(connected.kind, NetworkResult::Success) << connected.message.toStdString();
        // The search runs on the calling thread while the peer answers from its own thread.
        NetworkResult result = task.findStudies(query, found.filter(), &controller);
        // afterFind gets the same task in whatever state the search left it.
        if (afterFind)
            afterFind(task);
        return result;
    }

    LogRecorder log;
    // Shared by connect and the search; the tests check its messages for the texts the search
    // reports.
    MethodController controller;
    std::function<void()> onRequest;
    std::function<void(DcmtkCFindTask &)> afterFind;
    std::unique_ptr<ScriptedFindScp> scp;
};

TEST_F(ScriptedPeer, PendingResponsesReachTheFilterUntilSuccess)
{
    TagQuery query;
    query.addTextCondition(TagQuery::PatientNameField, "Doe", 1, false);
    FoundStudies found;
    ScriptedResponse warning = pendingStudy("1.2.3.2", "Roe^B");
    // A pending status with a warning still counts as a match and reaches the filter.
    warning.status = STATUS_FIND_Pending_WarningUnsupportedOptionalKeys;
    const NetworkResult result =
        findStudiesWith({pendingStudy("1.2.3.1", "Doe^A"), warning, finalStatus(STATUS_Success)}, found, query);
    scp->finish();

    EXPECT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    EXPECT_TRUE(result.message.isEmpty());
    // dimseStatus stays -1 on a successful search.
    EXPECT_EQ(result.dimseStatus, -1);
    ASSERT_EQ(found.records.size(), 2u);
    EXPECT_EQ(found.records[0].studyInstanceUid, "1.2.3.1");
    EXPECT_EQ(found.records[0].patient.name, "Doe^A");
    EXPECT_EQ(found.records[0].modalities, QStringList({"CT", "MR"}));
    EXPECT_EQ(found.records[0].objectCount, 3);
    EXPECT_EQ(found.records[1].studyInstanceUid, "1.2.3.2");

    ASSERT_TRUE(scp->requestReceived);
    EXPECT_EQ(scp->requestSopClass, findModel);
    // The task sends its request at low priority.
    EXPECT_EQ(scp->requestPriority, DIMSE_PRIORITY_LOW);
    EXPECT_EQ(stringOf(*scp->requestIdentifier, DCM_PatientName), "Doe*");
    EXPECT_EQ(stringOf(*scp->requestIdentifier, DCM_SpecificCharacterSet), "ISO_IR 192");
    EXPECT_FALSE(scp->cancelReceived);
    EXPECT_TRUE(scp->released);
    EXPECT_TRUE(log.contains(Log::Debug, "Sending C-FIND request for studies"));
    // The count in the log matches the two records handed to the filter.
    EXPECT_TRUE(log.contains(Log::Debug, "C-FIND command complete (2 studies found)"));
    // A successful search leaves no controller message.
    EXPECT_TRUE(controller.messages().isEmpty());
}

TEST_F(ScriptedPeer, SuccessWithADataSetIsDrainedWithAWarning)
{
    FoundStudies found;
    // A final Success that carries an identifier: its data set is read and discarded, no record
    // reaches the filter for it, and one warning is logged.
    ScriptedResponse success = pendingStudy("1.2.3.9", "Extra^X");
    success.status = STATUS_Success;
    const NetworkResult result = findStudiesWith({pendingStudy("1.2.3.1", "Doe^A"), success}, found);
    scp->finish();

    EXPECT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    ASSERT_EQ(found.records.size(), 1u);
    EXPECT_TRUE(scp->released);
    const QStringList warnings = log.messages(Log::Warning);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith("lib/src/Dicom/Dcmtk/Network/DcmtkCFindNetworkTask:"));
    EXPECT_TRUE(warnings.first().endsWith(
        " C-FIND: Status Success, but DataSetType != NULL (Assuming no response identifiers are present)"));
    EXPECT_TRUE(log.contains(Log::Debug, "C-FIND: dataset received successfully"));
    EXPECT_TRUE(log.contains(Log::Debug, "C-FIND command complete (1 studies found)"));
}

TEST_F(ScriptedPeer, FilterThatStopsSendsCancelAndIgnoresLaterResponses)
{
    FoundStudies found;
    // The first record makes the filter answer false, so the task sends a C-CANCEL-RQ. The peer
    // has already sent the second pending match, which must not reach the filter, and sends the
    // cancel status only after reading the cancel.
    found.stopAt = 1;
    const NetworkResult result = findStudiesWith({pendingStudy("1.2.3.1", "Doe^A"), pendingStudy("1.2.3.2", "Roe^B"),
                                                  finalStatus(STATUS_FIND_Cancel, true)},
                                                 found);
    scp->finish();

    EXPECT_TRUE(scp->cancelReceived);
    // The cancel names the request it cancels.
    EXPECT_EQ(scp->cancelledMessageId, scp->requestMessageId);
    EXPECT_EQ(found.records.size(), 1u);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    // The cancel status 0xfe00 still ends the search as a failure; the controller gets the cancel
    // notice first and the failure text after it.
    EXPECT_EQ(result.message.toStdString(), "C-FIND failed with status 0xfe00.");
    EXPECT_EQ(controller.messages(), QStringList({"C-FIND request canceled.", "C-FIND failed with status 0xfe00."}));
    EXPECT_TRUE(scp->released);
}

TEST_F(ScriptedPeer, ResponseWithoutStudyUidCancelsTheSearch)
{
    FoundStudies found;
    ScriptedResponse noUid = pendingStudy("", "Doe^A");
    // Index 1 is the StudyInstanceUID pair pendingStudy inserts, so the response carries no UID at
    // all.
    noUid.identifier.erase(noUid.identifier.begin() + 1);
    const NetworkResult result = findStudiesWith({noUid, finalStatus(STATUS_FIND_Cancel, true)}, found);
    scp->finish();

    // The reader refuses the response, and the search cancels just as when a filter stops it.
    EXPECT_TRUE(found.records.empty());
    EXPECT_TRUE(scp->cancelReceived);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_EQ(result.message.toStdString(), "C-FIND failed with status 0xfe00.");
    const QStringList errors = log.messages(Log::Error);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.first().startsWith("lib/src/Dicom/Network/CFindNetworkTask:"));
    EXPECT_TRUE(errors.first().endsWith(" StudyInstanceUID is absent"));
}

TEST_F(ScriptedPeer, ProtocolFaultsAndFailureStatusesEndWithTheirTexts)
{
    struct Case
    {
        const char *name;
        std::vector<ScriptedResponse> script;
        const char *messageStart;
        const char *messageContains;
        const char *warning;
    };
    // Offset 1 answers ID 2 to request 1, which the expected text below names.
    ScriptedResponse wrongId = finalStatus(STATUS_Success);
    wrongId.messageIdOffset = 1;
    ScriptedResponse failureWithDataSet = pendingStudy("1.2.3.1", "Doe^A");
    // 0xA700 sent with an identifier; the warning text names this status Refused: OutOfResources.
    failureWithDataSet.status = 0xA700;
    const Case cases[] = {
        {"wrong message id", {pendingStudy("1.2.3.1", "Doe^A"), wrongId},
         "Failed to send C-FIND request or receive response: ", "Unexpected Response MsgId: 2 (expected: 1)", ""},
        {"failure status", {finalStatus(0xA700)}, "C-FIND failed with status 0xa700.", "", ""},
        {"failure status with data set", {failureWithDataSet}, "C-FIND failed with status 0xa700.", "",
         "C-FIND: Status Refused: OutOfResources, but DataSetType != NULL (Assuming no response identifiers are "
         "present)"},
        // The identifier the response should have announced is missing: the
        // next command arrives where its data set was awaited.
        {"pending without data set",
         {finalStatus(STATUS_FIND_Pending_MatchesAreContinuing), finalStatus(STATUS_Success)},
         "Failed to send C-FIND request or receive response: ", "",
         "C-FIND: Status Pending, but DataSetType == NULL (Assuming response identifiers are present)"},
    };
    // Each case gets a fresh peer, and log and controller are cleared so counts and last messages
    // belong to that case.
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        log.clear();
        controller.clearMessages();
        FoundStudies found;
        const NetworkResult result = findStudiesWith(test.script, found);
        EXPECT_EQ(result.kind, NetworkResult::Failure);
        EXPECT_TRUE(result.message.startsWith(test.messageStart)) << result.message.toStdString();
        EXPECT_TRUE(result.message.contains(test.messageContains)) << result.message.toStdString();
        EXPECT_EQ(controller.lastMessage(), result.message);
        // The failure text is also the last error logged.
        EXPECT_TRUE(log.messages(Log::Error).last().endsWith(" " + result.message));
        const QStringList warnings = log.messages(Log::Warning);
        // An empty warning text in a case means no warning may be logged.
        EXPECT_EQ(warnings.size(), *test.warning ? 1 : 0);
        if (*test.warning && !warnings.isEmpty()) {
            EXPECT_TRUE(warnings.first().endsWith(QString(" ") + test.warning)) << warnings.first().toStdString();
        }
        // Joins this case's peer before the next case starts a new one.
        scp.reset();
    }
}

TEST_F(ScriptedPeer, StopDuringTheWaitEndsAsStoppedWithoutCancel)
{
    // Runs on the peer thread once the request arrives, so the stop lands while the task waits for
    // its first response.
    onRequest = [this]() { controller.stopMethod(); };
    // The stopped exchange still owes responses: the association takes no
    // further request.
    NetworkResult second;
    // A second search on the same task right after the stopped one; the task refuses it because
    // the first exchange never finished.
    afterFind = [&second](DcmtkCFindTask &task) {
        MethodController again;
        FoundStudies more;
        second = task.findStudies(TagQuery(), more.filter(), &again);
    };
    FoundStudies found;
    // The peer would answer only after a cancel, which never comes.
    const NetworkResult result = findStudiesWith({finalStatus(STATUS_Success, true)}, found);
    // The second search fails with the invalid-state text.
    EXPECT_EQ(second.kind, NetworkResult::Failure);
    EXPECT_EQ(second.message.toStdString(), "Internal error: invalid task state.");
    EXPECT_EQ(result.kind, NetworkResult::Stopped);
    EXPECT_TRUE(result.message.isEmpty());
    // Exactly one error is logged, and the controller of the stopped search got no message.
    EXPECT_EQ(log.messages(Log::Error).size(), 1);
    EXPECT_TRUE(controller.messages().isEmpty());
    // Joined only after the task's checks; the peer saw neither a cancel nor a release.
    scp->finish();
    EXPECT_FALSE(scp->cancelReceived);
    EXPECT_FALSE(scp->released);
}

TEST(DcmtkCFindTask, FindWithoutAssociationIsAnInvalidState)
{
    // Port 1 is never contacted because connect is never called.
    DcmtkCFindTask task(peerAt("127.0.0.1", 1, "PEER"));
    MethodController controller;
    int calls = 0;
    // Searching without an association fails before the filter could be called.
    const NetworkResult result =
        task.findSeries("1.2.3", [&calls](const SeriesListRecord &) { return ++calls; }, &controller);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_EQ(result.message.toStdString(), "Internal error: invalid task state.");
    EXPECT_EQ(controller.lastMessage(), result.message);
    EXPECT_EQ(calls, 0);

    // What the back end builds over a connection that is not a DCMTK one.
    DcmtkCFindTask orphan{std::shared_ptr<ScuConnection>()};
    EXPECT_EQ(orphan.connect(nullptr).message.toStdString(), "Internal error: invalid task state - no connection.");
    QVector<StudyListRecord> studies;
    // The vector overload fails the same way with a null controller.
    const NetworkResult orphanResult = orphan.findStudies(TagQuery(), studies, nullptr);
    EXPECT_EQ(orphanResult.kind, NetworkResult::Failure);
    EXPECT_EQ(orphanResult.message.toStdString(), "Internal error: invalid task state.");
}

TEST(DcmtkCFindTask, ClosedPortAndRefusingPeerGiveTheirKinds)
{
    // A free port with no listener gives a TCP failure; the same port then hosts a storescp
    // started with the refuse option.
    const quint16 port = TestSupport::freeTcpPort();
    {
        DcmtkCFindTask task(peerAt("127.0.0.1", port, "PEER"));
        const NetworkResult result = task.connect(nullptr);
        EXPECT_EQ(result.kind, NetworkResult::TcpConnectionFailed);
        EXPECT_TRUE(result.message.startsWith("Association request failed (tcp connection error): "))
            << result.message.toStdString();
    }
    DicomPeerProcess storescp;
    ASSERT_TRUE(storescp.startListener("storescp", port, {"--refuse", QString::number(port)}));
    DcmtkCFindTask task(peerAt("127.0.0.1", port, "PEER"));
    MethodController controller;
    const NetworkResult result = task.connect(&controller);
    EXPECT_EQ(result.kind, NetworkResult::Rejected);
    // The rejection's result, source and reason are reported in the controller message.
    EXPECT_EQ(controller.lastMessage().toStdString(), "Association rejected (result=1, source=1, reason=0x101).");
    // A rejected task keeps no association.
    EXPECT_FALSE(task.association());
}

// ---------------------------------------------------------------------------
// Against the PACS

TEST(DcmtkCFindPacs, FindsTheSampleStudiesWithTheirKeys)
{
    VISTREL_REQUIRE_PACS(pacs);
    LogRecorder log;
    DcmtkCFindTask task(peerAt(pacs.host, pacs.dicomPort, pacs.aeTitle, 1));
    ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
    QVector<StudyListRecord> studies;
    // An empty query returns every study; the logged count must match the vector size.
    const NetworkResult result = task.findStudies(TagQuery(), studies, nullptr);
    ASSERT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    EXPECT_TRUE(log.contains(Log::Debug, QString("C-FIND command complete (%1 studies found)").arg(studies.size())));

    auto ct = std::find_if(studies.begin(), studies.end(),
                           [](const StudyListRecord &s) { return s.studyInstanceUid == ctStudyUid; });
    ASSERT_NE(ct, studies.end());
    EXPECT_EQ(ct->patient.name, "CompressedSamples^CT1");
    EXPECT_EQ(ct->patient.patientId, "1CT1");
    EXPECT_EQ(ct->patient.sex, "O");
    EXPECT_EQ(ct->study.date, "20040119");
    EXPECT_EQ(ct->study.time, "072730");
    EXPECT_EQ(ct->study.description, "e+1");
    EXPECT_EQ(ct->modalities, QStringList({"CT"}));
    EXPECT_EQ(ct->objectCount, 1);
    // seriesCount stays -1 after a study search.
    EXPECT_EQ(ct->seriesCount, -1);
    for (const char *uid : {mrStudyUid, nmStudyUid}) {
        EXPECT_TRUE(std::any_of(studies.begin(), studies.end(),
                                [uid](const StudyListRecord &s) { return s.studyInstanceUid == uid; }))
            << uid;
    }
}

// Without the loopback listener that hands the connection over, DCMTK
// connects by itself: each search still reaches the PACS, and each request
// logs the fallback once.
TEST(DcmtkCFindPacs, SearchesThroughDcmtksOwnConnectWhenNoHandoverListenerOpens)
{
    VISTREL_REQUIRE_PACS(pacs);
    HandoverListenerFailure noListener;
    LogRecorder log;
    const QString fallback = QString("Association request to %1:%2: the loopback listener that hands the connection "
                                     "to DCMTK could not be opened")
                                 .arg(pacs.host)
                                 .arg(pacs.dicomPort);
    // Errors accumulate in one recorder, so after request n there are n errors, each naming the
    // fallback.
    for (int request = 1; request <= 2; ++request) {
        SCOPED_TRACE(request);
        DcmtkCFindTask task(peerAt(pacs.host, pacs.dicomPort, pacs.aeTitle, 1));
        MethodController controller;
        const NetworkResult connected = task.connect(&controller);
        ASSERT_EQ(connected.kind, NetworkResult::Success) << connected.message.toStdString();
        QVector<StudyListRecord> studies;
        const NetworkResult result = task.findStudies(TagQuery(), studies, &controller);
        ASSERT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
        EXPECT_TRUE(std::any_of(studies.begin(), studies.end(),
                                [](const StudyListRecord &s) { return s.studyInstanceUid == ctStudyUid; }));
        const QStringList errors = log.messages(Log::Error);
        EXPECT_EQ(errors.size(), request) << errors.join('\n').toStdString();
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [&fallback](const QString &line) { return line.contains(fallback); }),
                  request);
    }
}

TEST(DcmtkCFindPacs, ConditionsNarrowTheSearch)
{
    VISTREL_REQUIRE_PACS(pacs);
    struct Case
    {
        const char *name;
        std::function<void(TagQuery &)> conditions;
        const char *onlyStudy;
    };
    // Each condition set must narrow the PACS's studies to exactly one, named by onlyStudy.
    const Case cases[] = {
        {"name begins with",
         [](TagQuery &q) { q.addTextCondition(TagQuery::PatientNameField, "CompressedSamples^CT", 1, false); },
         ctStudyUid},
        {"study date in January 2004",
         [](TagQuery &q) {
             q.addDateCondition(TagQuery::StudyDateField, QDate(2004, 1, 1), 4);
             q.addDateCondition(TagQuery::StudyDateField, QDate(2004, 2, 1), 1);
         },
         ctStudyUid},
        {"modality",
         [](TagQuery &q) {
             // With the name prefix added, a single MR study is expected.
             q.addListCondition(0, {"MR"}, 1);
             q.addTextCondition(TagQuery::PatientNameField, "CompressedSamples", 1, false);
         },
         mrStudyUid},
    };
    for (const Case &test : cases) {
        TagQuery query;
        test.conditions(query);
        DcmtkCFindTask task(peerAt(pacs.host, pacs.dicomPort, pacs.aeTitle, 1));
        ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success) << test.name;
        QVector<StudyListRecord> studies;
        EXPECT_EQ(task.findStudies(query, studies, nullptr).kind, NetworkResult::Success) << test.name;
        ASSERT_EQ(studies.size(), 1) << test.name;
        EXPECT_EQ(studies.first().studyInstanceUid, test.onlyStudy) << test.name;
    }
}

TEST(DcmtkCFindPacs, FindsSeriesAndImagesOfAStudyOnOneAssociation)
{
    VISTREL_REQUIRE_PACS(pacs);
    LogRecorder log;
    ConnectionParameters parameters = peerAt(pacs.host, pacs.dicomPort, pacs.aeTitle, 1);
    // trace makes the task log whole commands and responses, which the last checks look for.
    parameters.trace = true;
    DcmtkCFindTask task(parameters);
    ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);

    QVector<SeriesListRecord> series;
    // Series and image searches reuse the one association opened above.
    ASSERT_EQ(task.findSeries(ctStudyUid, series, nullptr).kind, NetworkResult::Success);
    ASSERT_EQ(series.size(), 1);
    EXPECT_EQ(series.first().seriesInstanceUid, ctSeriesUid);
    EXPECT_EQ(series.first().series.modality, "CT");
    EXPECT_EQ(series.first().series.number, "1");
    EXPECT_EQ(series.first().series.date, "19970430");
    EXPECT_EQ(series.first().series.time, "112749");
    EXPECT_EQ(series.first().objectCount, 1);
    EXPECT_TRUE(log.contains(Log::Debug, QString("Sending C-FIND request for series (study UID=%1)").arg(ctStudyUid)));
    EXPECT_TRUE(log.contains(Log::Debug, "C-FIND (series) command complete"));

    QVector<ObjectListRecord> images;
    ASSERT_EQ(task.findImages(ctStudyUid, ctSeriesUid, images, nullptr).kind, NetworkResult::Success);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.first().sopInstanceUid, ctInstanceUid);
    EXPECT_EQ(images.first().sopClassUid, ctImageStorage);
    EXPECT_EQ(images.first().imageCount(), 1);
    EXPECT_TRUE(log.contains(Log::Debug, QString("Sending C-FIND request for images (series UID=%1)").arg(ctSeriesUid)));
    EXPECT_TRUE(log.contains(Log::Debug, "C-FIND (images) command complete"));

    // The frame count of the secondary capture comes from the PACS.
    QVector<ObjectListRecord> nmImages;
    ASSERT_EQ(task.findImages(nmStudyUid, nmSeriesUid, nmImages, nullptr).kind, NetworkResult::Success);
    ASSERT_EQ(nmImages.size(), 1);
    // numberOfFrames comes from the response, and imageCount follows it to 1.
    EXPECT_EQ(nmImages.first().numberOfFrames, 1);
    EXPECT_EQ(nmImages.first().imageCount(), 1);

    const QStringList debug = log.messages(Log::Debug);
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(),
                            [](const QString &line) { return line.startsWith("Sending C-FIND command:\n"); }));
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const QString &line) {
        return line.startsWith("C-FIND response:\n") && line.contains(ctInstanceUid);
    }));
}
