#include "Objects/DataSourceContexts.h"

#include "Context/ContextManager.h"
#include "DataSource/DataSourceStudy.h"

namespace Nimbra::Storage {

ImportStudySource::~ImportStudySource() = default;
RemoteObjectSource::~RemoteObjectSource() = default;

RemoteStudyContextRef findRemoteStudyContext(qint64 id)
{
    RemoteStudyContextRef found;
    found.context = ContextManager::findContext(QStringLiteral("RemoteStudyContext"), id);
    found.study = dynamic_cast<RemoteStudySource *>(found.context.get());
    found.objects = dynamic_cast<RemoteObjectSource *>(found.context.get());
    return found;
}

ImportContextRef findImportContext(qint64 id)
{
    ImportContextRef found;
    found.context = ContextManager::findContext(QStringLiteral("ImportContext"), id);
    found.studies = dynamic_cast<ImportStudySource *>(found.context.get());
    return found;
}

} // namespace Nimbra::Storage
