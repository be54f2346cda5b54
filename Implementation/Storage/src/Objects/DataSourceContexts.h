#pragma once

#include <QString>

#include <memory>

namespace Nimbra {
class Context;
}

namespace Nimbra::Storage {

class DicomStudy;

// What object access and captures use of an import context: its studies.
class ImportStudySource
{
public:
    virtual ~ImportStudySource();
    virtual std::shared_ptr<DicomStudy> findStudy(const QString &studyUid) const = 0;
};

// The import context behind the data source "receiver", found in its
// kind's manager; empty when absent or of another class.
struct ImportContextRef
{
    std::shared_ptr<Context> context;
    ImportStudySource *studies = nullptr;

    explicit operator bool() const { return context && studies; }
};
ImportContextRef findImportContext(qint64 id);

} // namespace Nimbra::Storage
