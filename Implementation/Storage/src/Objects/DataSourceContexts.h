#pragma once

#include "Http/Result.h"

#include <QString>

#include <memory>

namespace Tessal {
class MethodController;
namespace Dicom {
class Object;
}
} // namespace Tessal

namespace Nimbra {
class Context;
}

namespace Nimbra::Storage {

class DicomStudy;
class RemoteStudySource;

// What object access and captures use of an import context: its studies.
class ImportStudySource
{
public:
    virtual ~ImportStudySource();
    virtual std::shared_ptr<DicomStudy> findStudy(const QString &studyUid) const = 0;
};

// What object access uses of a remote study context beyond its study: one
// object, from the files received or retrieved on demand.
class RemoteObjectSource
{
public:
    virtual ~RemoteObjectSource();
    virtual Result deliverObject(const QString &seriesUid, const QString &objectUid,
                                 Tessal::MethodController *controller,
                                 std::shared_ptr<Tessal::Dicom::Object> &object) = 0;
};

// The contexts behind the data sources "remote" and "receiver", found in
// their kinds' managers; null when absent or of another class.
struct RemoteStudyContextRef
{
    std::shared_ptr<Context> context;
    RemoteStudySource *study = nullptr;
    RemoteObjectSource *objects = nullptr;

    explicit operator bool() const { return context && study; }
};
RemoteStudyContextRef findRemoteStudyContext(qint64 id);

struct ImportContextRef
{
    std::shared_ptr<Context> context;
    ImportStudySource *studies = nullptr;

    explicit operator bool() const { return context && studies; }
};
ImportContextRef findImportContext(qint64 id);

} // namespace Nimbra::Storage
