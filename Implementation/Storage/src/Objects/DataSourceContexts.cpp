/*
 * Finds the context registered as ImportContext under an id and reaches its studies only when it
 * implements ImportStudySource.
 */
#include "Objects/DataSourceContexts.h"

#include "Context/ContextManager.h"

namespace Nimbra::Storage {

ImportStudySource::~ImportStudySource() = default;

ImportContextRef findImportContext(qint64 id)
{
    ImportContextRef found;
    found.context = ContextManager::findContext(QStringLiteral("ImportContext"), id);
    found.studies = dynamic_cast<ImportStudySource *>(found.context.get());
    return found;
}

} // namespace Nimbra::Storage
