/*
 * Defines the concrete upload contexts, which hand their events to the in-process event handler,
 * and the factory that picks one of them. Each final class stops its worker thread in its own
 * destructor, before the base destructors run, so the thread can still post through sendEvent.
 * createUploadContext registers the new context with the UploadContext manager.
 */
#include "Upload/FinalUploadContexts.h"

#include "Event/LocalEventHandler.h"

UploadContext::~UploadContext()
{
    stopThread();
}

bool UploadContext::sendEvent(const QJsonObject &envelope)
{
    return Nimbra::postLocalEvent(envelope);
}

WaveformUploadContext::~WaveformUploadContext()
{
    stopThread();
}

bool WaveformUploadContext::sendEvent(const QJsonObject &envelope)
{
    return Nimbra::postLocalEvent(envelope);
}

namespace Nimbra::Storage {

Nimbra::Storage::UploadContext *makeUploadContext(qint64 id, const std::shared_ptr<Context> &owner,
                                                  const QString &destination)
{
    if (destination.compare(QLatin1String("ecg"), Qt::CaseInsensitive) == 0)
        return new ::WaveformUploadContext(id, owner);
    return new ::UploadContext(id, owner);
}

std::shared_ptr<UploadContext> createUploadContext(qint64 id, const std::shared_ptr<Context> &pageContext,
                                                   const QString &destination)
{
    ContextManager *manager = ContextManager::managerFor(UploadContext::staticTypeName());
    // Returns null when no manager exists for the type or the page context is gone.
    if (!manager || !pageContext)
        return nullptr;
    std::shared_ptr<UploadContext> context(makeUploadContext(id, pageContext, destination));
    // A context the manager refuses is released here and null is returned.
    if (!manager->add(context))
        return nullptr;
    return context;
}

} // namespace Nimbra::Storage
