/*
 * Ties the library's back-end interface to DCMTK. startDcmtkBackend checks that the toolkit's
 * process-wide data dictionary is loaded, registers the JPEG, JPEG-LS and RLE decoders on a new
 * back-end object, copies the toolkit's public dictionary into the library's tag dictionary and
 * hands the object to setBackend. Once installed, the object acts as a factory: it generates UIDs
 * under fixed roots and builds the DCMTK-based object containers, SCU connections and C-FIND,
 * C-GET, C-MOVE and C-STORE tasks behind the abstract types.
 */
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Dcmtk/DcmtkVr.h"
#include "Dicom/Dcmtk/DdmtkObjectFileInZip.h"
#include "Dicom/Dcmtk/Network/DcmtkCFindNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkCGetNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkCMoveNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkCStoreNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/DicomLog.h"
#include "Utils/Zip/ZipArchive.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <cstdlib>

namespace Tessal {
namespace Dicom {

namespace {

QString generateUid(const char *root)
{
    // The zeroed buffer is longer than the 64 characters a DICOM UID may have, so the generated
    // text is always terminated.
    char uid[100] = {};
    dcmGenerateUniqueIdentifier(uid, root);
    return QString::fromLatin1(uid);
}

// Copies one toolkit entry as one of three things: a single tag, an element range within one
// group, or a group range for one element. An entry whose group and element both span ranges
// matches no branch and is not added.
void addEntry(TagDictionary &dictionary, const DcmDictEntry &dcmtkEntry)
{
    // Private entries hold only under their creator; the public dictionary
    // is what names tags here.
    if (dcmtkEntry.getPrivateCreator())
        return;
    // Entries with EVR_na or EVR_up are skipped, and the ox/px forms become OB, so every stored
    // entry has one concrete VR.
    DcmEVR evr = dcmtkEntry.getEVR();
    if (evr == EVR_na || evr == EVR_up)
        return;
    if (evr == EVR_ox || evr == EVR_px)
        evr = EVR_OB;
    bool known = false;
    TagDictionaryRangeEntry entry;
    entry.name = QString::fromLatin1(dcmtkEntry.getTagName());
    entry.vr = vrFromDcmtk(evr, &known);
    entry.vmMin = dcmtkEntry.getVMMin();
    entry.vmMax = dcmtkEntry.getVMMax();
    const int group = dcmtkEntry.getGroup();
    const int element = dcmtkEntry.getElement();
    const int upperGroup = dcmtkEntry.getUpperGroup();
    const int upperElement = dcmtkEntry.getUpperElement();
    if (group == upperGroup && element == upperElement) {
        dictionary.addEntry(TagKey(quint16(group), quint16(element)), entry);
    } else if (group == upperGroup) {
        entry.lower = element;
        entry.upper = upperElement;
        dictionary.addElementRange(group, entry);
    } else if (element == upperElement) {
        entry.lower = group;
        entry.upper = upperGroup;
        dictionary.addGroupRange(element, entry);
    }
}

} // namespace

DcmtkBackendImplementation::DcmtkBackendImplementation() = default;

DcmtkBackendImplementation::~DcmtkBackendImplementation()
{
    // Cleanup runs only for an object whose registerDecoders ran, so an object that never
    // registered codecs leaves the process-wide registrations alone.
    if (m_decodersRegistered) {
        DJDecoderRegistration::cleanup();
        DJLSDecoderRegistration::cleanup();
        DcmRLEDecoderRegistration::cleanup();
    }
}

bool DcmtkBackendImplementation::registerDecoders(bool alwaysConvertColorSpace)
{
    // The flag picks between converting JPEG color always and converting according to the
    // photometric interpretation; the result is always true.
    DJDecoderRegistration::registerCodecs(alwaysConvertColorSpace ? EDC_always : EDC_photometricInterpretation);
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
    m_decodersRegistered = true;
    return true;
}

QString DcmtkBackendImplementation::generateStudyUid() const
{
    // The three generators differ only in the root they pass; each call yields a new UID.
    return generateUid("1.2.276.0.7230010.3.1.2");
}

QString DcmtkBackendImplementation::generateSeriesUid() const
{
    return generateUid("1.2.276.0.7230010.3.1.3");
}

QString DcmtkBackendImplementation::generateInstanceUid() const
{
    return generateUid("1.2.276.0.7230010.3.1.4");
}

std::unique_ptr<ObjectContainer> DcmtkBackendImplementation::openObjectFile(const QString &path) const
{
    return std::make_unique<DcmtkObjectFile>(path);
}

std::unique_ptr<ObjectContainer> DcmtkBackendImplementation::openObjectFileInZip(const ZipArchiveSource &archive,
                                                                                 const ZipEntryInfo &entry) const
{
    return std::make_unique<DdmtkObjectFileInZip>(archive, entry);
}

std::unique_ptr<ObjectContainer> DcmtkBackendImplementation::openObjectFileInZip(std::unique_ptr<ZipArchive> archive,
                                                                                 const ZipEntryInfo &entry) const
{
    return std::make_unique<DdmtkObjectFileInZip>(std::move(archive), entry);
}

std::unique_ptr<ObjectContainer> DcmtkBackendImplementation::createFileFormat() const
{
    return std::make_unique<DcmtkFileFormatContainer>(std::make_shared<DcmFileFormat>());
}

std::shared_ptr<ScuConnection> DcmtkBackendImplementation::createScuConnection(
    const ConnectionParameters &parameters) const
{
    return std::make_shared<DcmtkScuConnection>(parameters);
}

// The tasks take the connection only as a DCMTK connection; another kind
// leaves them without one, which their connect reports.
std::unique_ptr<CFindNetworkTask> DcmtkBackendImplementation::createFindTask(
    const std::shared_ptr<ScuConnection> &connection) const
{
    return std::make_unique<DcmtkCFindTask>(std::dynamic_pointer_cast<DcmtkScuConnection>(connection));
}

std::unique_ptr<CFindNetworkTask> DcmtkBackendImplementation::createFindTask(
    const ConnectionParameters &parameters) const
{
    return std::make_unique<DcmtkCFindTask>(parameters);
}

std::unique_ptr<CGetNetworkTask> DcmtkBackendImplementation::createGetTask(
    const std::shared_ptr<ScuConnection> &connection) const
{
    return std::make_unique<DcmtkCGetTask>(std::dynamic_pointer_cast<DcmtkScuConnection>(connection));
}

std::unique_ptr<CMoveNetworkTask> DcmtkBackendImplementation::createMoveTask(
    const std::shared_ptr<ScuConnection> &connection, const QString &moveDestination) const
{
    return std::make_unique<DcmtkCMoveTask>(std::dynamic_pointer_cast<DcmtkScuConnection>(connection),
                                            moveDestination);
}

std::unique_ptr<CStoreNetworkTask> DcmtkBackendImplementation::createStoreTask(
    const std::shared_ptr<ScuConnection> &connection, const QStringList &sopClassUids,
    const char *transferSyntaxUid) const
{
    // The UID text is copied into a QByteArray, so the caller's string need not outlive the task.
    return std::make_unique<DcmtkCStoreTask>(std::dynamic_pointer_cast<DcmtkScuConnection>(connection), sopClassUids,
                                             QByteArray(transferSyntaxUid));
}

QString dataDictionaryProblem()
{
    // When the dictionary is missing, the message names the files from the environment variable if
    // it is set and non-empty, else the compiled-in default path.
    if (dcmDataDict.isDictionaryLoaded())
        return QString();
    const char *configured = std::getenv(DCM_DICT_ENVIRONMENT_VARIABLE);
    const QString files = configured && *configured ? QString::fromLocal8Bit(configured)
                                                    : QStringLiteral(DCM_DICT_DEFAULT_PATH);
    return QStringLiteral("DICOM data dictionary not loaded: %1 missing or unreadable (set %2 to the dictionary files)")
        .arg(files, QStringLiteral(DCM_DICT_ENVIRONMENT_VARIABLE));
}

TagDictionary buildTagDictionary()
{
    // Debian's toolkit has no built-in dictionary: the process-wide one,
    // loaded from its files, is the source.
    TagDictionary dictionary;
    // rdlock returns a const dictionary and the cast exists only to reach its iterators. The read
    // lock stays held across both loops until rdunlock.
    DcmDataDictionary &dcmtk = const_cast<DcmDataDictionary &>(dcmDataDict.rdlock());
    for (auto it = dcmtk.normalBegin(); it != dcmtk.normalEnd(); ++it)
        addEntry(dictionary, **it);
    // Repeating entries carry the tag ranges that addEntry turns into group or element ranges.
    for (auto it = dcmtk.repeatingBegin(); it != dcmtk.repeatingEnd(); ++it)
        addEntry(dictionary, **it);
    dcmDataDict.rdunlock();
    return dictionary;
}

void initializeNetworkEnvironment()
{
    const char *value = std::getenv("TCP_NODELAY");
    // Only an unset or empty value is replaced, so a value already exported wins.
    if (!value || !*value)
        setenv("TCP_NODELAY", "1", 1);
}

bool startDcmtkBackend()
{
    // Start-up follows a fixed order. The environment is set before any connection exists. A
    // missing dictionary stops start-up before anything is installed, and the tag dictionary is
    // built only after that check has passed.
    initializeNetworkEnvironment();
    const QString problem = dataDictionaryProblem();
    if (!problem.isEmpty()) {
        logError(__FILE__, __LINE__, problem);
        return false;
    }
    auto backend = std::make_unique<DcmtkBackendImplementation>();
    backend->registerDecoders(false);
    installTagDictionary(buildTagDictionary());
    // A second start-up is refused here and reported as failure.
    if (!setBackend(std::move(backend))) {
        logError(__FILE__, __LINE__, QStringLiteral("dicom backend is already initialized"));
        return false;
    }
    return true;
}

} // namespace Dicom
} // namespace Tessal
