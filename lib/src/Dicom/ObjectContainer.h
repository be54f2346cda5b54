#pragma once

#include "Dicom/DicomTagReader.h"

#include <QString>

#include <memory>
#include <mutex>

namespace Tessal {
namespace Dicom {

// Access to one DICOM object wherever its bytes live. Opening is counted:
// the first open loads the object, the matching last close releases it.
class ObjectContainer
{
public:
    ObjectContainer() = default;
    virtual ~ObjectContainer();

    ObjectContainer(const ObjectContainer &) = delete;
    ObjectContainer &operator=(const ObjectContainer &) = delete;

    virtual int64_t size() const = 0;
    // A new, closed container over the same source.
    virtual std::unique_ptr<ObjectContainer> clone() const = 0;
    virtual std::shared_ptr<DicomTagReader> tagReader(const QString &characterSet) const = 0;
    virtual std::shared_ptr<DicomTagReader> metaHeaderTagReader(const QString &characterSet) const = 0;
    virtual QString name() const = 0;

    // Bit 0 of flags: do not log a source that holds no loadable object.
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
