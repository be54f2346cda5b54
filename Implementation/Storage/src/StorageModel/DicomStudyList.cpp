/*
 * Per-user list of storage studies, filled from DICOM files, records or another list. Studies are
 * kept in an ordered vector plus a UID index, and series in a second UID index, all guarded by
 * m_mutex. addFile reads a file, checks its UIDs and adds the object to a found or new study while
 * holding the list mutex. Studies added through addStudy, or merged into a non-empty list, are
 * connected so that series they announce later reach the series index through queued slots.
 * toJson, completeAll and setStored work on a copied study vector, so each study takes only its
 * own lock.
 */
#include "StorageModel/DicomStudyList.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Dicom/ObjectContainer.h"
#include "Log/Log.h"
#include "StorageModel/DicomObjectFactory.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "Threading/MethodController.h"

namespace Nimbra::Storage {

namespace {

const QString invalidFile = QStringLiteral("invalid dicom file");

// A UID as the file gives it, without the padding of its value.
QString readUid(const Tessal::Dicom::DicomTagReader &reader, quint16 group, quint16 element)
{
    // A missing tag, a null value or a value that cannot become text all give an empty UID, which
    // addFile then rejects.
    const Tessal::Dicom::TagLookupResult found = reader.find(Tessal::Dicom::TagKey(group, element));
    if (!found.found || found.value.isNull() || !found.value.canConvert<QString>())
        return QString();
    QString text = found.value.toString();
    // Trailing spaces and NUL bytes are DICOM value padding and are stripped from the end only.
    while (!text.isEmpty() && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QChar(0))))
        text.chop(1);
    return text;
}

} // namespace

DicomStudyList::DicomStudyList(int userId)
    : m_userId(userId)
{
}

DicomStudyList::~DicomStudyList() = default;

bool DicomStudyList::addFile(const QString &path, const ObjectState &state, AddFileResult &result,
                             Tessal::MethodController *controller)
{
    std::unique_ptr<Tessal::Dicom::ObjectContainer> container = Tessal::Dicom::openObjectFile(path);
    // An unreadable file and a container that fails to open both end as an invalid file.
    if (!container || !container->open(0)) {
        result.error = invalidFile;
        return false;
    }
    // Without a tag reader all four UIDs stay empty and the check below rejects the file.
    const std::shared_ptr<Tessal::Dicom::DicomTagReader> reader = container->tagReader(QStringLiteral("default"));
    const QString studyUid = reader ? readUid(*reader, 0x0020, 0x000D) : QString();
    const QString seriesUid = reader ? readUid(*reader, 0x0020, 0x000E) : QString();
    const QString sopInstanceUid = reader ? readUid(*reader, 0x0008, 0x0018) : QString();
    const QString sopClassUid = reader ? readUid(*reader, 0x0008, 0x0016) : QString();
    // Pairs each UID with its name for the log message; the references avoid copying the strings.
    const std::pair<const QString &, const char *> required[] = {
        {studyUid, "Study Instance UID"},
        {seriesUid, "Series Instance UID"},
        {sopInstanceUid, "SOP Instance UID"},
        {sopClassUid, "SOP Class UID"},
    };
    for (const auto &uid : required) {
        if (uid.first.isEmpty()) {
            Tessal::Log::error(QStringLiteral("invalid dicom file: no %1").arg(QLatin1String(uid.second)));
            result.error = invalidFile;
            container->close();
            return false;
        }
    }
    // The UIDs become folder and file names of the storage tree.
    for (const QString &uid : {studyUid, seriesUid, sopInstanceUid}) {
        // The SOP Class UID is only checked for presence, not for UID format.
        if (!Tessal::Dicom::isDicomUid(uid)) {
            Tessal::Log::error(QStringLiteral("invalid dicom file: '%1' is no DICOM UID").arg(uid));
            result.error = invalidFile;
            container->close();
            return false;
        }
    }

    const Tessal::Dicom::ObjectTags tags =
        Tessal::Dicom::Object::loadFromTagReader(container.get(), QStringLiteral("default"), controller, nullptr,
                                                 reader.get());
    // A stopped controller abandons the file before any study or series is touched.
    if (Tessal::MethodController::isStopped(controller)) {
        result.error = invalidFile;
        container->close();
        return false;
    }
    const std::shared_ptr<Tessal::Dicom::Object> object =
        createDicomObjectFromContainer(container->clone(), sopInstanceUid, sopClassUid, state);
    container->close();

    // From here to the return the list mutex stays held, also during DicomStudy::addObject; this
    // is why series signals reach the list only through queued connections.
    std::lock_guard<std::mutex> locker(m_mutex);
    std::shared_ptr<DicomStudy> study = m_studiesByUid.value(studyUid);
    result.newStudy = !study;
    // A new study goes into both the index and the vector, which keeps the two in step.
    if (!study) {
        study = DicomStudy::create(m_userId, studyUid);
        m_studiesByUid.insert(studyUid, study);
        m_studies.append(study);
    }
    result.study = study;
    // result.study is set even when the study refuses the object.
    if (!study->addObject(object, tags, seriesUid, result)) {
        result.error = invalidFile;
        return false;
    }
    // Registered directly since the lock is already held; addSeriesLocked ignores null and UIDs
    // already indexed.
    addSeriesLocked(std::dynamic_pointer_cast<DicomSeries>(object->series()));
    return true;
}

std::shared_ptr<DicomStudy> DicomStudyList::study(const QString &studyUid) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_studiesByUid.value(studyUid);
}

QVector<std::shared_ptr<DicomStudy>> DicomStudyList::studies() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_studies;
}

QJsonArray DicomStudyList::toJson(const AnonymizationFlags &flags) const
{
    // Written from a copy: each study takes its own lock.
    QJsonArray array;
    for (const std::shared_ptr<DicomStudy> &study : studies())
        array.append(study->toJson(flags));
    return array;
}

bool DicomStudyList::isEmpty() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_studies.isEmpty();
}

bool DicomStudyList::completeAll()
{
    // Stops at the first study that has a series which cannot complete.
    for (const std::shared_ptr<DicomStudy> &study : studies()) {
        if (!study->completeSeries())
            return false;
    }
    return true;
}

void DicomStudyList::setStored()
{
    for (const std::shared_ptr<DicomStudy> &study : studies())
        study->setStored(true);
}

void DicomStudyList::attach(const std::shared_ptr<DicomStudy> &study)
{
    // Queued: addFile announces series while it holds the list's mutex.
    const std::weak_ptr<DicomStudy> weak = study;
    connect(study.get(), &Tessal::Dicom::Study::seriesAdded, this, [this, weak](const QString &uid) {
        if (const std::shared_ptr<DicomStudy> owner = weak.lock())
            addSeries(owner->dicomSeries(uid));
    }, Qt::QueuedConnection);
    // Removal only drops the UID from the series index, whichever study held it.
    connect(study.get(), &Tessal::Dicom::Study::seriesRemoved, this,
            [this](const QString &uid) { removeSeries(uid); }, Qt::QueuedConnection);
}

bool DicomStudyList::addStudy(const std::shared_ptr<DicomStudy> &study)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // Null and already-known study UIDs are refused, leaving the existing study in place.
    if (!study || m_studiesByUid.contains(study->uid()))
        return false;
    m_studies.append(study);
    m_studiesByUid.insert(study->uid(), study);
    attach(study);
    // Series the study already holds are indexed now; later ones arrive through the connections
    // made by attach.
    for (const std::shared_ptr<Tessal::Dicom::Series> &series : study->seriesList())
        addSeriesLocked(std::dynamic_pointer_cast<DicomSeries>(series));
    return true;
}

bool DicomStudyList::merge(DicomStudyList &other)
{
    // The other list's studies and series are copied under its own lock, which is released before
    // this list's lock is taken, so the two mutexes are never held together.
    const QVector<std::shared_ptr<DicomStudy>> incoming = other.studies();
    QHash<QString, std::shared_ptr<DicomSeries>> incomingSeries;
    {
        std::lock_guard<std::mutex> otherLocker(other.m_mutex);
        incomingSeries = other.m_seriesByUid;
    }
    std::lock_guard<std::mutex> locker(m_mutex);
    // Into an empty list the other's content is taken over whole, without connecting its studies.
    if (m_studies.isEmpty()) {
        m_studies = incoming;
        for (const std::shared_ptr<DicomStudy> &study : incoming)
            m_studiesByUid.insert(study->uid(), study);
        m_seriesByUid = incomingSeries;
        return true;
    }
    // A single shared study UID refuses the whole merge before anything is changed.
    for (const std::shared_ptr<DicomStudy> &study : incoming) {
        if (m_studiesByUid.contains(study->uid()))
            return false;
    }
    for (const std::shared_ptr<DicomStudy> &study : incoming) {
        m_studies.append(study);
        m_studiesByUid.insert(study->uid(), study);
        attach(study);
    }
    // Incoming series replace indexed series with the same UID.
    for (auto it = incomingSeries.cbegin(); it != incomingSeries.cend(); ++it)
        m_seriesByUid.insert(it.key(), it.value());
    return true;
}

void DicomStudyList::removeSeries(const QString &seriesUid)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_seriesByUid.remove(seriesUid);
}

void DicomStudyList::addSeries(const std::shared_ptr<DicomSeries> &series)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    addSeriesLocked(series);
}

void DicomStudyList::addSeriesLocked(const std::shared_ptr<DicomSeries> &series)
{
    // The first registration of a UID wins; later series with that UID are ignored.
    if (series && !m_seriesByUid.contains(series->uid()))
        m_seriesByUid.insert(series->uid(), series);
}

} // namespace Nimbra::Storage
