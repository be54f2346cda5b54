#pragma once

#include "Dicom/DicomTagReader.h"

#include <QString>

#include <memory>
#include <mutex>

class QIODevice;

namespace Tessal {
namespace Dicom {

class DicomImageReader;
class DicomSegmentationReader;
class PdfReader;
class WaveformReader;

// Access to one DICOM object wherever its bytes live. Opening is counted:
// the first open loads the object, the matching last close releases it.
class ObjectContainer
{
public:
    enum OpenFlag : int {
        // Do not log a source that opens but holds no loadable object.
        Quiet = 1,
    };

    ObjectContainer() = default;
    virtual ~ObjectContainer();

    ObjectContainer(const ObjectContainer &) = delete;
    ObjectContainer &operator=(const ObjectContainer &) = delete;

    virtual int64_t size() const = 0;
    // A new, closed container over the same source.
    virtual std::unique_ptr<ObjectContainer> clone() const = 0;
    // Readers point into the loaded object: valid while the container stays open.
    virtual std::shared_ptr<DicomTagReader> tagReader(const QString &characterSet) const = 0;
    virtual std::shared_ptr<DicomTagReader> metaHeaderTagReader(const QString &characterSet) const = 0;
    virtual std::shared_ptr<DicomImageReader> imageReader() const = 0;
    // These three are made also while nothing is loaded; they then fail.
    virtual std::shared_ptr<DicomSegmentationReader> segmentationReader() const = 0;
    virtual std::shared_ptr<PdfReader> pdfReader() const = 0;
    virtual std::shared_ptr<WaveformReader> waveformReader() const = 0;
    // Writes the object's bytes to an opened device.
    virtual bool writeTo(QIODevice *target) const = 0;
    virtual QString name() const = 0;
    // A failed copy leaves no file behind.
    virtual bool copyTo(const QString &path) const;

    bool open(int flags);
    void close();
    bool isOpen() const;

protected:
    virtual bool openImplementation(int flags) = 0;
    virtual void closeImplementation() = 0;

private:
    mutable std::mutex m_mutex;
    int m_openCount = 0;
};

} // namespace Dicom
} // namespace Tessal
