#pragma once

#include <QString>

#include <memory>

namespace Nimbra {
class Context;
}

namespace Nimbra::Storage {

class DicomStudy;
class RemoteStudyContext;

// What object access and captures use of an import context: its studies.
class ImportStudySource
{
public:
    virtual ~ImportStudySource();
    virtual std::shared_ptr<DicomStudy> findStudy(const QString &studyUid) const = 0;
};

// The contexts behind the data sources "remote" and "receiver", found in
// their kinds' managers; null when absent or of another class.
std::shared_ptr<RemoteStudyContext> findRemoteStudyContext(qint64 id);

struct ImportContextRef
{
    std::shared_ptr<Context> context;
    ImportStudySource *studies = nullptr;

    explicit operator bool() const { return context && studies; }
};
ImportContextRef findImportContext(qint64 id);

} // namespace Nimbra::Storage
