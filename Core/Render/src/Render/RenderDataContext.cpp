#include "Render/RenderDataContext.h"

#include "Context/ContextManager.h"
#include "Render/ContextKind.h"
#include "Render/Implementation/Image.h"
#include "Render/Implementation/Waveform.h"
#include "Render/PageContext.h"

namespace Nimbra {

namespace {

// Objects that hold their bytes stay; the others are created afresh and
// count as loaded when the object cache still has their bytes.
template <typename Object, typename Uid, typename MetaData>
void sortAnnounced(QHash<QString, std::shared_ptr<Object>> &table, const QList<Uid> &uids,
                   const QList<MetaData> &metaDatas, QList<Uid> &loaded, QList<Uid> &required)
{
    for (int i = 0; i < uids.size() && i < metaDatas.size(); ++i) {
        const Uid &uid = uids.at(i);
        const std::shared_ptr<Object> existing = table.value(uid.toString());
        if (existing && existing->hasData()) {
            loaded.append(uid);
            continue;
        }
        auto created = std::make_shared<Object>(metaDatas.at(i));
        (created->attachFromCache(uid) ? loaded : required).append(uid);
        table.insert(uid.toString(), created);
    }
}

// An upload for an object never announced creates it from valid metadata.
template <typename Object, typename Uid, typename MetaData>
std::shared_ptr<Object> findOrCreate(QHash<QString, std::shared_ptr<Object>> &table, const Uid &uid,
                                     const MetaData &metaData)
{
    std::shared_ptr<Object> found = table.value(uid.toString());
    if (found || !metaData.isValid())
        return found;
    found = std::make_shared<Object>(metaData);
    table.insert(uid.toString(), found);
    return found;
}

} // namespace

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
    sortAnnounced(m_images, uids, metaDatas, loaded, required);
    return true;
}

bool RenderDataContext::setImagePixels(const DicomImageUid &uid, const Tessal::ImageMetaData &metaData,
                                       const QJsonObject &description, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    const ImagePointer image = findOrCreate(m_images, uid, metaData);
    return image && image->store(uid, bytes, description);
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

bool RenderDataContext::addWaveforms(const QList<DicomWaveformUid> &uids,
                                     const QList<Tessal::WaveformMetaData> &groupInfos, QList<DicomWaveformUid> &loaded,
                                     QList<DicomWaveformUid> &required)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    sortAnnounced(m_waveforms, uids, groupInfos, loaded, required);
    return true;
}

bool RenderDataContext::setWaveformSamples(const DicomWaveformUid &uid, const Tessal::WaveformMetaData &groupInfo,
                                           const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    const WaveformPointer waveform = findOrCreate(m_waveforms, uid, groupInfo);
    return waveform && waveform->store(uid, bytes);
}

std::shared_ptr<Render::Waveform> RenderDataContext::waveform(const DicomWaveformUid &uid) const
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_waveforms.value(uid.toString());
}

} // namespace Nimbra
