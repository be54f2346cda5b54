#pragma once

#include "Dicom/DicomReference/InstanceReference.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include <mutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

namespace Tessal {

class MethodController;

namespace Dicom {

class DicomTagReader;
class ObjectContainer;

class Series;
class Study;

// One DICOM instance: identity, Instance Number and its node in the shared
// tag tree. A series owns its objects; the object only points back weakly.
class Object : public QObject
{
    Q_OBJECT

public:
    Object(const QString &sopInstanceUid, const QString &sopClassUid);
    ~Object() override;

    QString uid() const { return m_sopInstanceUid; }
    QString sopClassUid() const { return m_sopClassUid; }
    InstanceReference instanceReference() const;

    int instanceNumber() const { return m_instanceNumber.load(); }
    QString instanceNumberText() const;

    std::shared_ptr<Series> series() const;
    void setSeries(const std::shared_ptr<Series> &series);

    TagsHierarchy tags() const;
    bool hasTags() const;
    QString modality() const;

    // A clone of the container, or null.
    std::unique_ptr<ObjectContainer> container() const;
    void setContainer(std::unique_ptr<ObjectContainer> container);

    bool updateInstanceNumber(const QString &text);
    bool setTags(const ObjectTags &tags);
    std::shared_ptr<Object> clone() const;
    // Reads tags and/or payload through a clone of the container.
    bool load(MethodController *controller, bool readTags, bool readPayload, const QString &charset);
    std::mutex *mutex() const { return &m_mutex; }

    static TagList instanceNumberToTagEntries(const QString &text);
    static QString readInstanceNumberText(const TagsHierarchy &tags);
    // All tags of an open container, bulk data left unread; the readers may be null.
    static ObjectTags loadFromTagReader(ObjectContainer *container, const QString &charset,
                                        MethodController *controller, DicomTagReader *metaReader = nullptr,
                                        DicomTagReader *datasetReader = nullptr);

    virtual void copyTo(const std::shared_ptr<Object> &target) const;
    virtual bool loadTags(MethodController *controller, const QString &charset);
    virtual void moveToThread(QThread *thread);
    virtual std::unique_ptr<Object> createInstance() const;
    virtual bool updateFromTags();
    virtual bool checkInstanceNumber(const QString &text) const;
    virtual void setInstanceNumber(const QString &text);
    virtual bool loadPayload(ObjectContainer *container, MethodController *controller);
    virtual void notifyTagsLoaded();

    // For series and study merges, with this object's mutex held.
    bool setTagsNode(const TagsHierarchy &tags);
    TagsHierarchy tagsLocked() const { return m_tags; }
    bool hasTagsLocked() const { return !m_tags.isEmpty(); }
    void resetTagsLocked() { m_tags = TagsHierarchy(this); }
    void setTagsLocked(const TagsHierarchy &tags) { m_tags = tags; }

signals:
    void tagsLoaded();
    void payloadLoaded();

private:
    const QString m_sopInstanceUid;
    const QString m_sopClassUid;
    std::atomic<int> m_instanceNumber{-1};
    // Leaf lock for the back link and the number text, which are read
    // without the object's mutex; nothing else is locked while it is held.
    mutable std::mutex m_fieldsMutex;
    std::weak_ptr<Series> m_series;
    QString m_instanceNumberText;
    TagsHierarchy m_tags;
    std::unique_ptr<ObjectContainer> m_container;
    mutable std::mutex m_mutex;
};

} // namespace Dicom
} // namespace Tessal
