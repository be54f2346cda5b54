/*
 * Declares a C-FIND task that queries studies, series or images over a DCMTK association. A
 * private exchange method, declared with the nested Exchange class, takes two callbacks: one that
 * writes the query identifier through a DicomTagWriter, and one that is given each response
 * through a DicomTagReader and returns a bool.
 */
#pragma once

#include "Dicom/Dcmtk/Network/DcmtkNetworkTask.h"
#include "Dicom/Network/CFindNetworkTask.h"
#include "Dicom/Network/ConnectionParameters.h"

#include <functional>
#include <memory>

namespace Tessal {
namespace Dicom {

// Forward declarations are enough here, because the aliases below only name these types by
// reference inside std::function signatures.
class DicomTagReader;
class DicomTagWriter;

// C-FIND over one DCMTK association, proposing implicit VR little endian.
class DcmtkCFindTask : public CFindNetworkTask, public DcmtkNetworkTask
{
public:
    // The connection is held through a shared pointer, so other owners may share it.
    explicit DcmtkCFindTask(std::shared_ptr<ScuConnection> connection);
    // Makes a connection of its own to that peer.
    explicit DcmtkCFindTask(const ConnectionParameters &parameters);

    NetworkResult connect(MethodController *controller) override;

    using CFindNetworkTask::findImages;
    using CFindNetworkTask::findSeries;
    using CFindNetworkTask::findStudies;
    // The using declarations above keep the base class's other find overloads visible; without
    // them these overrides would hide them.
    NetworkResult findStudies(const TagQuery &query, const StudyFilter &filter,
                              MethodController *controller) override;
    NetworkResult findSeries(const QString &studyInstanceUid, const SeriesFilter &filter,
                             MethodController *controller) override;
    NetworkResult findImages(const QString &studyInstanceUid, const QString &seriesInstanceUid,
                             const ObjectFilter &filter, MethodController *controller) override;

private:
    using IdentifierBuilder = std::function<void(const std::shared_ptr<DicomTagWriter> &)>;
    using ResponseHandler = std::function<bool(const DicomTagReader &)>;
    class Exchange;

    // Takes the identifier as a callback that fills a DicomTagWriter, and takes each response as a
    // callback that reads it through a DicomTagReader.
    NetworkResult exchange(const IdentifierBuilder &builder, const ResponseHandler &handler,
                           MethodController *controller);
};

} // namespace Dicom
} // namespace Tessal
