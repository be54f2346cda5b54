#pragma once

#include "Dicom/BackendImplementation.h"
#include "Dicom/TagDictionary.h"

namespace Tessal {
namespace Dicom {

// The back end on DCMTK.
class DcmtkBackendImplementation : public BackendImplementation
{
public:
    DcmtkBackendImplementation();
    // Unregisters the decoders it registered.
    ~DcmtkBackendImplementation() override;

    // JPEG, JPEG-LS and RLE decoders; JPEG 2000 is decoded by the image reader.
    bool registerDecoders(bool alwaysConvertColorSpace);

    QString generateStudyUid() const override;
    QString generateSeriesUid() const override;
    QString generateInstanceUid() const override;
    std::unique_ptr<ObjectContainer> openObjectFile(const QString &path) const override;
    std::unique_ptr<ObjectContainer> openObjectFileInZip(const ZipArchiveSource &archive,
                                                         const ZipEntryInfo &entry) const override;
    std::unique_ptr<ObjectContainer> openObjectFileInZip(std::unique_ptr<ZipArchive> archive,
                                                         const ZipEntryInfo &entry) const override;
    std::unique_ptr<ObjectContainer> createFileFormat() const override;
    std::shared_ptr<ScuConnection> createScuConnection(const ConnectionParameters &parameters) const override;
    std::unique_ptr<CFindNetworkTask> createFindTask(const std::shared_ptr<ScuConnection> &connection) const override;
    std::unique_ptr<CFindNetworkTask> createFindTask(const ConnectionParameters &parameters) const override;
    std::unique_ptr<CGetNetworkTask> createGetTask(const std::shared_ptr<ScuConnection> &connection) const override;
    std::unique_ptr<CMoveNetworkTask> createMoveTask(const std::shared_ptr<ScuConnection> &connection,
                                                     const QString &moveDestination) const override;
    std::unique_ptr<CStoreNetworkTask> createStoreTask(const std::shared_ptr<ScuConnection> &connection,
                                                       const QStringList &sopClassUids,
                                                       const char *transferSyntaxUid) const override;

private:
    bool m_decodersRegistered = false;
};

// Empty when the toolkit's data dictionary is loaded; otherwise why not.
QString dataDictionaryProblem();
// Name, VR and VM of every entry of the toolkit's data dictionary.
TagDictionary buildTagDictionary();
// Sets TCP_NODELAY to 1 for the toolkit's sockets unless it is set.
void initializeNetworkEnvironment();
// The start-up step: checks the data dictionary, installs the back end and
// the tag dictionary. False (with the reason logged) when it cannot start.
bool startDcmtkBackend();

} // namespace Dicom
} // namespace Tessal
