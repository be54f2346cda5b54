/*
 * Fixtures for image series tests: a TestImageObject that records frame loads instead of decoding,
 * a TestDicomImageSeries that can index entries directly, and an ImageTestSeries that counts its
 * image series builds. GeneratedImage describes a CT-like object in a few fields; generatedTags
 * turns it into a single-frame dataset or one with enhanced functional groups, which
 * generatedObject and entriesOf wrap into objects or index entries. fileObject and sampleObject
 * read real files through DCMTK, and the text helpers turn keys and layouts into uid:frame strings
 * for comparison.
 */
#pragma once

#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Model/DicomImageObject.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/Image/DicomImageSeries.h"
#include "Dicom/Model/Image/DicomSeriesImageIndexData.h"

#include <QProcess>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>

// Image objects, series and image series over generated tags or the
// pydicom sample files.
namespace ImageSeriesFixtures {

using namespace Tessal;
using namespace Tessal::Dicom;

// pydicom's test files at a fixed system path; sample tests need them installed there.
const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");
const QString ctClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
const QString enhancedCtClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2.1");

// Loading a frame only records it; frames listed in failing fail. A loaded
// frame also reports its value range, as a decoding object would.
class TestImageObject : public ImageObject
{
public:
    using ImageObject::ImageObject;

    PixData pixData(int) const override { return PixData(); }
    QBitmap overlayBitmap(int, int) const override { return QBitmap(); }
    bool loadFrame(ObjectContainer *, int frame) override
    {
        // A failing frame returns false without being recorded or emitting a range.
        if (failing.contains(frame))
            return false;
        loaded.append(frame);
        emit pixelValueRangeComputed(frame);
        return true;
    }
    std::unique_ptr<Object> createInstance() const override
    {
        // Makes a fresh object of the same type, uid and SOP class; failing and loaded are not
        // carried over.
        return std::make_unique<TestImageObject>(uid(), sopClassUid());
    }

    QVector<int> failing;
    // Loaded frames in load order, repeats included.
    QVector<int> loaded;
};

class TestDicomImageSeries : public DicomImageSeries
{
public:
    // Builds from a whole series, as ImageTestSeries does.
    explicit TestDicomImageSeries(const Series &series) : DicomImageSeries(series) {}
    // Indexes the given entries without any series.
    explicit TestDicomImageSeries(const QVector<ImageObjectEntry> &entries) { buildIndex(entries); }

    PixData pixData(const SeriesImageIndex &) const override { return PixData(); }
};

class ImageTestSeries : public Series
{
public:
    using Series::Series;
    std::unique_ptr<Series> createInstance() const override { return std::make_unique<ImageTestSeries>(uid()); }
    std::shared_ptr<DicomTagImageSeries> createImageSeries() const override
    {
        // builds counts calls so cache tests can tell a rebuild from a reused result.
        ++builds;
        return std::make_shared<TestDicomImageSeries>(*this);
    }

    // Mutable and atomic because createImageSeries is const and may run on several reader threads.
    mutable std::atomic<int> builds{0};
};

inline TagEntry entry(quint16 group, quint16 element, const QVariant &value, Vr vr)
{
    return TagEntry(TagKey(group, element), value, vr, -1);
}

inline TagEntry sequence(quint16 group, quint16 element, const QVector<TagList> &items)
{
    // Each TagList in items becomes one sequence item.
    return entry(group, element, TagSequence::fromItems(items).toVariant(), SQ);
}

struct GeneratedImage
{
    GeneratedImage(const QString &uid, int instanceNumber, const QVector<double> &positions,
                   const QString &sopClass = ctClass, const QVector<int> &temporalIndexes = {})
        : uid(uid), instanceNumber(instanceNumber), positions(positions), sopClass(sopClass),
          temporalIndexes(temporalIndexes)
    {
    }

    QString uid;
    int instanceNumber = -1; // -1: none
    // One slice position (z) per frame; more than one makes a multi-frame
    // object with functional groups.
    QVector<double> positions{0.0};
    QString sopClass = ctClass;
    QVector<int> temporalIndexes;     // per frame; empty: none
    int temporalIdentifier = -1;      // -1: none
    QVector<QPair<double, double>> windows; // center, width
    QString frameOfReference = QStringLiteral("1.2.3.9");
    QString seriesUid = QStringLiteral("1.2.3.1");
};

inline QString positionText(double z)
{
    // Image position x 0, y 0 and the given z, backslash-separated as a DICOM multi-value.
    return QStringLiteral("0\\0\\%1").arg(z);
}

inline ObjectTags generatedTags(const GeneratedImage &image)
{
    ObjectTags tags;
    tags.metaHeader = {entry(0x0002, 0x0003, image.uid, UI), entry(0x0002, 0x0010, "1.2.840.10008.1.2.1", UI)};
    TagList &d = tags.dataset;
    // Common header: SOP class and UID, modality CT, study 1.2.3, series and frame of reference
    // UIDs, 4 rows by 6 columns, 16 bits allocated with 12 stored, rescale intercept -1024 and
    // slope 1.
    d = {entry(0x0008, 0x0016, image.sopClass, UI), entry(0x0008, 0x0018, image.uid, UI),
         entry(0x0008, 0x0060, "CT", CS), entry(0x0020, 0x000D, "1.2.3", UI),
         entry(0x0020, 0x000E, image.seriesUid, UI), entry(0x0020, 0x0052, image.frameOfReference, UI),
         entry(0x0028, 0x0002, 1, US), entry(0x0028, 0x0010, 4, US), entry(0x0028, 0x0011, 6, US),
         entry(0x0028, 0x0100, 16, US), entry(0x0028, 0x0101, 12, US), entry(0x0028, 0x0102, 11, US),
         entry(0x0028, 0x0103, 0, US), entry(0x0028, 0x1052, "-1024", DS), entry(0x0028, 0x1053, "1", DS)};
    // Instance number, temporal identifier and windows are added only when set.
    if (image.instanceNumber >= 0)
        d.append(entry(0x0020, 0x0013, QString::number(image.instanceNumber), IS));
    if (image.temporalIdentifier >= 0)
        d.append(entry(0x0020, 0x0100, QString::number(image.temporalIdentifier), IS));
    if (!image.windows.isEmpty()) {
        QStringList centers;
        QStringList widths;
        // Presets fill centers and widths at the same positions: {{40, 400}, {500, 1000}} gives
        // centers 40\500 and widths 400\1000.
        for (const auto &window : image.windows) {
            centers.append(QString::number(window.first));
            widths.append(QString::number(window.second));
        }
        d.append(entry(0x0028, 0x1050, centers.join('\\'), DS));
        d.append(entry(0x0028, 0x1051, widths.join('\\'), DS));
    }
    const QString orientation = QStringLiteral("1\\0\\0\\0\\1\\0");
    // One position: classic single-frame tags, using only the first temporal index.
    if (image.positions.size() == 1) {
        d.append(entry(0x0020, 0x0032, positionText(image.positions.first()), DS));
        d.append(entry(0x0020, 0x0037, orientation, DS));
        d.append(entry(0x0028, 0x0030, "1\\1", DS));
        if (!image.temporalIndexes.isEmpty())
            d.append(entry(0x0020, 0x9128, image.temporalIndexes.first(), UL));
        return tags;
    }
    // Several positions: a frame count, orientation and spacing in the shared functional groups,
    // and one per-frame item holding a plane position and, where given, a temporal index.
    d.append(entry(0x0028, 0x0008, QString::number(image.positions.size()), IS));
    d.append(sequence(0x5200, 0x9229, {{sequence(0x0020, 0x9116, {{entry(0x0020, 0x0037, orientation, DS)}}),
                                        sequence(0x0028, 0x9110, {{entry(0x0028, 0x0030, "1\\1", DS)}})}}));
    QVector<TagList> frames;
    for (int i = 0; i < image.positions.size(); ++i) {
        TagList frame{sequence(0x0020, 0x9113, {{entry(0x0020, 0x0032, positionText(image.positions.at(i)), DS)}})};
        // Frames past the end of temporalIndexes get no frame content item.
        if (i < image.temporalIndexes.size())
            frame.append(sequence(0x0020, 0x9111, {{entry(0x0020, 0x9128, image.temporalIndexes.at(i), UL)}}));
        frames.append(frame);
    }
    d.append(sequence(0x5200, 0x9230, frames));
    return tags;
}

inline std::shared_ptr<TestImageObject> generatedObject(const GeneratedImage &image)
{
    auto object = std::make_shared<TestImageObject>(image.uid, image.sopClass);
    object->setTags(generatedTags(image));
    return object;
}

inline QVector<DicomImageSeries::ImageObjectEntry> entriesOf(const QVector<GeneratedImage> &images)
{
    QVector<DicomImageSeries::ImageObjectEntry> entries;
    for (const GeneratedImage &image : images) {
        const auto object = generatedObject(image);
        // Each entry pairs the object with the instance number read back from its generated tags.
        entries.append({object, object->instanceNumber()});
    }
    return entries;
}

// An image object over a DICOM file, its tags loaded from the file; null
// when the file cannot be read.
inline std::shared_ptr<TestImageObject> fileObject(const QString &path, ObjectTags *tagsOut = nullptr)
{
    // A separate probe reads the tags and is closed before the object gets its own container on
    // the same path.
    auto probe = std::make_unique<DcmtkObjectFile>(path);
    if (!probe->open(0))
        return nullptr;
    const ObjectTags tags = Object::loadFromTagReader(probe.get(), "default", nullptr);
    probe->close();
    QString uid;
    QString sopClass;
    // Uid and SOP class come from the SOP instance and SOP class UID tags, trimmed of padding;
    // absent tags leave them empty.
    for (const TagEntry &tag : tags.dataset) {
        if (tag.key == TagKey(0x0008, 0x0018))
            uid = tag.value.toString().trimmed();
        if (tag.key == TagKey(0x0008, 0x0016))
            sopClass = tag.value.toString().trimmed();
    }
    auto object = std::make_shared<TestImageObject>(uid, sopClass);
    object->setContainer(std::make_unique<DcmtkObjectFile>(path));
    // With tagsOut the tags go to the caller and the object stays tagless, so adding it to a
    // series changes no image series until tags are set.
    if (tagsOut)
        *tagsOut = tags;
    else
        object->setTags(tags);
    return object;
}

inline std::shared_ptr<TestImageObject> sampleObject(const QString &name, ObjectTags *tagsOut = nullptr)
{
    return fileObject(sampleFolder + name, tagsOut);
}

// dcmdump's listing of a file; exitCode -1 when it did not finish.
inline QString dcmdumpText(const QString &path, int *exitCode)
{
    QProcess process;
    process.start(QStringLiteral("dcmdump"), {QStringLiteral("-q"), path});
    // Waits up to 30 s, then kills and waits up to 5 s more, giving -1 and empty text; exitCode is
    // written on every path, so it must point to an int.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        *exitCode = -1;
        return QString();
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLatin1(process.readAllStandardOutput());
}

inline QString keyText(const SeriesImageIndex &key)
{
    // Formats a key as uid:frame, such as 1.2.3.1.1:5.
    return QStringLiteral("%1:%2").arg(dicomImageUid(key)).arg(dicomImageFrame(key));
}

inline QStringList keyTexts(const QVector<SeriesImageIndex> &keys)
{
    QStringList texts;
    for (const SeriesImageIndex &key : keys)
        texts.append(keyText(key));
    return texts;
}

inline QStringList groupTexts(const ImageSeriesLayout &layout)
{
    QStringList texts;
    for (const QVector<SeriesImageIndex> &group : layout.groups)
        texts.append(keyTexts(group).join(','));
    return texts;
}

} // namespace ImageSeriesFixtures
