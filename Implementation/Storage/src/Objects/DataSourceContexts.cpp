#include "Objects/DataSourceContexts.h"

#include "Context/ContextManager.h"
#include "Remote/RemoteStudyContext.h"

namespace Nimbra::Storage {

ImportStudySource::~ImportStudySource() = default;

std::shared_ptr<RemoteStudyContext> findRemoteStudyContext(qint64 id)
{
    return std::dynamic_pointer_cast<RemoteStudyContext>(
        ContextManager::findContext(RemoteStudyContext::staticTypeName(), id));
}

ImportContextRef findImportContext(qint64 id)
{
    ImportContextRef found;
    found.context = ContextManager::findContext(QStringLiteral("ImportContext"), id);
    found.studies = dynamic_cast<ImportStudySource *>(found.context.get());
    return found;
}

} // namespace Nimbra::Storage
