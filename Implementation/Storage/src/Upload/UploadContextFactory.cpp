/*
 * Builds an upload context for a page and registers it. The destination picks the waveform or the
 * image kind, and the page context becomes the new context's owner. The context is then added to
 * the manager for the upload type before the caller gets it.
 */
#include "Contexts/ContextFactories.h"
#include "Contexts/EventSourceContext.h"
#include "Upload/Implementation/UploadContext.h"
#include "Upload/Implementation/WaveformUploadContext.h"

namespace Nimbra::Storage {

std::shared_ptr<UploadContext> makeUploadContext(qint64 id, const std::shared_ptr<Context> &owner,
                                                 const QString &destination)
{
    if (isWaveformUploadDestination(destination))
        return makeEventSourceContext<Implementation::WaveformUploadContext>(id, owner);
    return makeEventSourceContext<Implementation::UploadContext>(id, owner);
}

std::shared_ptr<UploadContext> createUploadContext(qint64 id, const std::shared_ptr<Context> &pageContext,
                                                   const QString &destination)
{
    ContextManager *manager = ContextManager::managerFor(UploadContext::staticTypeName());
    if (!manager || !pageContext)
        return nullptr;
    const std::shared_ptr<UploadContext> context = makeUploadContext(id, pageContext, destination);
    // If the manager refuses the context, it is dropped and the caller gets null, just as when
    // there is no manager or no page context.
    return manager->add(context) ? context : nullptr;
}

} // namespace Nimbra::Storage
