/*
 * Keeps a study's series in a list plus a UID index, and keeps the tags its series share in the
 * study's own tag node. Adding a series or inserting an object merges its tags: tags that
 * splitTags puts in pushDown are removed from the study node and added to every series node. Most
 * getters take the study's mutex and return copies, while the merge methods and the Locked forms
 * expect the caller to hold it. Signals go out only after the lock is released, and series signals
 * are re-emitted with the series UID attached.
 */
#include "Dicom/Model/DicomStudy.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/DicomSeries.h"

#include <algorithm>

#include "Dicom/Model/ModelLock.h"

namespace Tessal {
namespace Dicom {

Study::Study(const QString &studyUid)
    : m_studyUid(studyUid)
    , m_tags(this)
{
}

Study::~Study() = default;

QVector<std::shared_ptr<Series>> Study::seriesList() const
{
    auto locker = lockIfAny(&m_mutex);
    // Copies the list under the lock so the caller can iterate it while series are added or
    // removed.
    return QVector<std::shared_ptr<Series>>(m_series.begin(), m_series.end());
}

int Study::seriesCount() const
{
    auto locker = lockIfAny(&m_mutex);
    return int(m_series.size());
}

std::shared_ptr<Series> Study::seriesAt(int index) const
{
    auto locker = lockIfAny(&m_mutex);
    // Out-of-range indexes, negative ones included, give nullptr rather than failing.
    return index >= 0 && index < int(m_series.size()) ? m_series[size_t(index)] : nullptr;
}

std::shared_ptr<Series> Study::series(const QString &seriesUid) const
{
    auto locker = lockIfAny(&m_mutex);
    // An unknown UID gives an empty pointer.
    return m_seriesIndex.value(seriesUid);
}

TagsHierarchy Study::tags() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_tags;
}

PatientInfo Study::patientInfo() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_patientInfo;
}

StudyInfo Study::studyInfo() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_studyInfo;
}

QStringList Study::modalities() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_modalities;
}

QStringList Study::bodyParts() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_bodyParts;
}

void Study::addModality(const QString &modality)
{
    // Empty and repeated values are ignored, so each modality appears once, in order of first
    // sighting.
    if (!modality.isEmpty() && !m_modalities.contains(modality))
        m_modalities = m_modalities + QStringList{modality};
}

void Study::addBodyPart(const QString &bodyPart)
{
    if (!bodyPart.isEmpty() && !m_bodyParts.contains(bodyPart))
        m_bodyParts = m_bodyParts + QStringList{bodyPart};
}

bool Study::addSeries(const std::shared_ptr<Series> &series)
{
    // A null series is refused with false.
    if (!series)
        return false;
    const QString seriesUid = series->uid();
    bool seriesChanged = false;
    bool studyChanged = false;
    {
        auto locker = lockIfAny(&m_mutex);
        // A UID already present is refused, and the existing series stays in place.
        if (m_seriesIndex.contains(seriesUid))
            return false;
        // A series still attached to a study is refused and logged; removeSeries clears that link.
        if (series->study()) {
            logError(__FILE__, __LINE__, QStringLiteral("adding series from other study"));
            return false;
        }
        {
            // Lock order is the study first, then the series.
            auto seriesLocker = lockIfAny(series->mutex());
            // A series with no tags yet is attached without merging.
            if (!series->tagsLocked().isEmpty())
                mergeSeriesTags(series.get(), &seriesChanged, &studyChanged);
        }
        attachSeries(seriesUid, series);
    }
    // Emitted after the study lock is released, so slots that call the locking getters do not wait
    // on a mutex this thread still holds.
    emitSeriesAdded(seriesUid, series, seriesChanged, studyChanged);
    return true;
}

void Study::emitSeriesAdded(const QString &seriesUid, const std::shared_ptr<Series> &series, bool seriesTagsChanged,
                            bool studyTagsChanged)
{
    emit seriesAdded(seriesUid);
    if (seriesTagsChanged)
        emit series->seriesTagsChanged();
    if (studyTagsChanged)
        emit this->studyTagsChanged();
}

void Study::attachSeries(const QString &seriesUid, const std::shared_ptr<Series> &series)
{
    // shared_from_this requires the study itself to be owned by a shared_ptr before any series is
    // attached.
    series->setStudy(shared_from_this());
    m_series.push_back(series);
    m_seriesIndex.insert(seriesUid, series);
    // Each connection captures the series UID so the forwarded signals name the series;
    // removeSeries drops these connections.
    connect(series.get(), &Series::objectAdded, this,
            [this, seriesUid](const QString &objectUid) { emit objectAdded(seriesUid, objectUid); },
            Qt::DirectConnection);
    connect(series.get(), &Series::objectTagsLoaded, this,
            [this, seriesUid](const QString &objectUid) { emit objectTagsLoaded(seriesUid, objectUid); },
            Qt::DirectConnection);
    connect(series.get(), &Series::seriesTagsChanged, this, [this, seriesUid] { emit seriesTagsChanged(seriesUid); },
            Qt::DirectConnection);
}

void Study::pushDownToSeries(const ObjectTags &pushDown, const TagsHierarchy &newTags, Series *heldSeries,
                             const Object *skip)
{
    for (const std::shared_ptr<Series> &series : m_series) {
        // The series whose mutex the caller already holds is given no mutex here, so it is not
        // locked a second time.
        auto seriesLocker = lockIfAny(series.get() == heldSeries ? nullptr : series->mutex());
        const TagsHierarchy seriesTags = series->tagsLocked();
        // Series with no tags yet are left unchanged.
        if (!seriesTags.isEmpty())
            series->setTagsNode(seriesTags.withTags(pushDown, newTags, series.get()), skip);
    }
}

void Study::mergeSeriesTags(Series *series, bool *seriesTagsChanged, bool *studyTagsChanged)
{
    const TagsHierarchy seriesTags = series->tagsLocked();
    // Nothing is merged when the study node is already the parent of the series node.
    if (m_tags.isParentOf(seriesTags))
        return;
    const ObjectTags toMerge = seriesTags.allTags();
    ObjectTags own;
    // The first series with tags supplies the whole study node, and `own` stays empty, so the
    // series keeps no tags of its own.
    if (m_tags.isEmpty()) {
        m_tags = TagsHierarchy::create(toMerge, TagsHierarchy(), this);
        *studyTagsChanged = true;
    } else {
        ObjectTags pushDown;
        // splitTags returns the tags the series keeps and fills pushDown with the study tags to
        // move down out of the study node.
        own = m_tags.splitTags(toMerge, pushDown);
        if (!pushDown.isEmpty()) {
            const TagsHierarchy newTags = m_tags.withoutTags(pushDown, this);
            // The series being added is not in the list yet.
            pushDownToSeries(pushDown, newTags, nullptr, nullptr);
            m_tags = newTags;
            *studyTagsChanged = true;
        }
    }
    // Patient and study info are re-read once the study node has settled.
    updateFromTags(toMerge);
    // The series gets a new node holding only its own tags, parented to the current study node.
    series->setTagsNode(TagsHierarchy::create(own, m_tags, series), nullptr);
    *seriesTagsChanged = true;
}

bool Study::mergeObjectTags(Series *series, Object *object, const ObjectTags &tags, bool *seriesTagsChanged,
                            bool *studyTagsChanged)
{
    ObjectTags seriesPart;
    // With an empty study node, the object's full tag set becomes the study node and seriesPart
    // stays empty.
    if (m_tags.isEmpty()) {
        m_tags = TagsHierarchy::create(tags, TagsHierarchy(), this);
        *studyTagsChanged = true;
        updateFromTags(tags);
    } else {
        ObjectTags pushDown;
        seriesPart = m_tags.splitTags(tags, pushDown);
        if (!pushDown.isEmpty()) {
            const TagsHierarchy newTags = m_tags.withoutTags(pushDown, this);
            // The caller holds this series' mutex and the object's, so both are named here to keep
            // them from being locked again.
            pushDownToSeries(pushDown, newTags, series, object);
            m_tags = newTags;
            *studyTagsChanged = true;
            // Info is re-read only when the study node changed; a merge that moves nothing keeps
            // the current info.
            updateFromTags(tags);
        }
    }
    // The series' first tagged object links the series node to the study node; later objects merge
    // into the existing series node.
    if (series->tagsLocked().isEmpty()) {
        *seriesTagsChanged = true;
        return series->linkFirstObject(object, seriesPart, m_tags, tags);
    }
    return series->mergeTagsIntoSeries(object, seriesPart, seriesTagsChanged);
}

void Study::removeSeries(const QString &seriesUid)
{
    {
        auto locker = lockIfAny(&m_mutex);
        const auto it = m_seriesIndex.find(seriesUid);
        if (it == m_seriesIndex.end())
            return;
        const std::shared_ptr<Series> series = it.value();
        // Drops the forwarding connections made in attachSeries and clears the back link, so
        // another study's addSeries accepts the series.
        disconnect(series.get(), nullptr, this, nullptr);
        series->setStudy(nullptr);
        m_seriesIndex.erase(it);
        // addSeries and this method change both containers together, so a series in the index is
        // always found in the list.
        m_series.erase(std::find(m_series.begin(), m_series.end(), series));
    }
    emit seriesRemoved(seriesUid);
}

bool Study::insertObject(const std::shared_ptr<Series> &series, const std::shared_ptr<Object> &object,
                         const ObjectTags &tags, bool *seriesTagsChanged, bool *studyTagsChanged,
                         bool *imageSeriesChanged)
{
    // A null series gives false; otherwise the series does the insert and is passed this study for
    // the tag merge.
    return series
        && series->insertObject(object, this, tags, seriesTagsChanged, studyTagsChanged, imageSeriesChanged);
}

bool Study::updatePatientInfo(const PatientInfo &info, const ObjectTags &tags)
{
    auto locker = lockIfAny(&m_mutex);
    // The new info is applied only when the current info accepts it against the given tags;
    // otherwise nothing changes and false is returned.
    if (!checkPatientInfo(info, tags))
        return false;
    setPatientInfo(info);
    return true;
}

bool Study::updateStudyInfo(const StudyInfo &info, const ObjectTags &tags)
{
    auto locker = lockIfAny(&m_mutex);
    if (!checkStudyInfo(info, tags))
        return false;
    setStudyInfo(info);
    return true;
}

std::shared_ptr<Study> Study::clone(bool withSeries) const
{
    // The new instance is put in a shared_ptr before copyTo, because adding series to it calls
    // shared_from_this.
    std::shared_ptr<Study> copy(createInstance());
    auto locker = lockIfAny(&m_mutex);
    copyTo(copy, withSeries);
    return copy;
}

void Study::copyTo(const std::shared_ptr<Study> &target, bool withSeries) const
{
    if (withSeries) {
        // Cloned series go through addSeries, which builds the target's tag node from their tags;
        // the target's mutex is not yet held here.
        for (const std::shared_ptr<Series> &series : m_series)
            target->addSeries(series->clone(true));
    }
    auto targetLocker = lockIfAny(&target->m_mutex);
    // Without series, the target shares this study's tag node instead.
    if (!withSeries)
        target->m_tags = m_tags.sharedWith(target.get());
    target->m_patientInfo = m_patientInfo;
    target->m_studyInfo = m_studyInfo;
    target->m_modalities = m_modalities;
    target->m_bodyParts = m_bodyParts;
}

QDateTime Study::dateTime() const
{
    // The base study has no date and returns an invalid QDateTime.
    return QDateTime();
}

void Study::moveToThread(QThread *thread)
{
    auto locker = lockIfAny(&m_mutex);
    // Series move first, under the lock, so no series can be added while the thread changes.
    for (const std::shared_ptr<Series> &series : m_series)
        series->moveToThread(thread);
    QObject::moveToThread(thread);
}

std::unique_ptr<Study> Study::createInstance() const
{
    // Subclasses override this so that clone keeps their type.
    return std::make_unique<Study>(m_studyUid);
}

void Study::updateFromTags(const ObjectTags &tags)
{
    // Only the study node: what the whole study shares.
    const TagsHierarchy own = m_tags.root();
    const PatientInfo patient = PatientInfo::read(own);
    // Each part is applied only when its check against the merged tags passes.
    if (checkPatientInfo(patient, tags))
        setPatientInfo(patient);
    const StudyInfo study = StudyInfo::read(own);
    if (checkStudyInfo(study, tags))
        setStudyInfo(study);
}

bool Study::checkPatientInfo(const PatientInfo &info, const ObjectTags &tags) const
{
    // Delegates to the current info's own check.
    return m_patientInfo.check(info, tags);
}

bool Study::checkStudyInfo(const StudyInfo &info, const ObjectTags &tags) const
{
    return m_studyInfo.check(info, tags);
}

void Study::setPatientInfo(const PatientInfo &info)
{
    m_patientInfo = info;
}

void Study::setStudyInfo(const StudyInfo &info)
{
    m_studyInfo = info;
}

} // namespace Dicom
} // namespace Tessal
