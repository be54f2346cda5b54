#include "Render/RenderDataContext.h"

#include "Context/ContextManager.h"
#include "Render/ContextKind.h"
#include "Render/Implementation/Image.h"
#include "Render/PageContext.h"

namespace Nimbra {

RenderDataContext::RenderDataContext(qint64 id, const std::shared_ptr<Render::PageContext> &pageContext)
    : Context(id, pageContext)
{
}

std::unique_ptr<ContextManager> RenderDataContext::createManager()
{
    return ContextManager::create(contextTypeName(), Render::PageContext::contextTypeName());
}

std::shared_ptr<RenderDataContext> RenderDataContext::create(qint64 id,
                                                             const std::shared_ptr<Render::PageContext> &pageContext)
{
    return Render::addContext(std::make_shared<RenderDataContext>(id, pageContext));
}

std::shared_ptr<RenderDataContext> RenderDataContext::find(qint64 id)
{
    return Render::findContext<RenderDataContext>(id);
}

bool RenderDataContext::release(qint64 id)
{
    return Render::releaseContext<RenderDataContext>(id);
}

bool RenderDataContext::addImages(const QList<DicomImageUid> &uids, const QList<Tessal::ImageMetaData> &metaDatas,
                                  QList<DicomImageUid> &loaded, QList<DicomImageUid> &required)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    for (int i = 0; i < uids.size() && i < metaDatas.size(); ++i) {
        const DicomImageUid &uid = uids.at(i);
        const ImagePointer existing = m_images.value(uid.toString());
        if (existing && existing->pixData().hasData()) {
            loaded.append(uid);
            continue;
        }
        auto created = std::make_shared<Implementation::Render::Image>(metaDatas.at(i));
        (created->attachFromCache(uid) ? loaded : required).append(uid);
        m_images.insert(uid.toString(), created);
    }
    return true;
}

bool RenderDataContext::setImagePixels(const DicomImageUid &uid, const Tessal::ImageMetaData &metaData,
                                       const QJsonObject &description, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    ImagePointer image = m_images.value(uid.toString());
    if (!image) {
        if (!metaData.isValid())
            return false;
        image = std::make_shared<Implementation::Render::Image>(metaData);
        m_images.insert(uid.toString(), image);
    }
    return image->store(uid, bytes, description);
}

std::shared_ptr<Render::Image> RenderDataContext::image(const DicomImageUid &uid) const
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_images.value(uid.toString());
}

QJsonArray RenderDataContext::imageDescriptions(const QList<DicomImageUid> &uids) const
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    QJsonArray descriptions;
    for (const DicomImageUid &uid : uids) {
        const ImagePointer image = m_images.value(uid.toString());
        descriptions.append(image ? image->description() : QJsonObject());
    }
    return descriptions;
}

} // namespace Nimbra
