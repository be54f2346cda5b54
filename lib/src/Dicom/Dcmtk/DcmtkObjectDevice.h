#pragma once

#include "Dicom/Dcmtk/DcmtkObjectContainer.h"

#include <QSharedPointer>
#include <QVector>

#include <dcmtk/dcmdata/dcxfer.h>

class QIODevice;

namespace Tessal {
namespace Dicom {

class DcmtkQIODeviceInputStream;

// A container that parses its object from a Qt device made by the subclass.
// Values longer than 4096 bytes stay on the device until a reader needs them.
class DcmtkObjectDevice : public DcmtkObjectContainer
{
public:
    DcmtkObjectDevice();
    ~DcmtkObjectDevice() override;

    int64_t size() const override;
    bool writeTo(QIODevice *target) const override;

protected:
    bool openImplementation(int flags) override;
    void closeImplementation() override;

    // A new, unopened device over the source, owned by the caller.
    virtual std::unique_ptr<QIODevice> createDevice() const = 0;
    virtual void deviceOpenFailed();
    virtual void loadFailed();
    virtual bool acceptsTruncatedData() const;
    // What a truncated object must still hold to be accepted.
    virtual const QVector<TagKey> &requiredTags() const;

    QIODevice *device() const { return m_device.data(); }

private:
    bool load();
    bool valuesFitTheData();
    void release();

    QSharedPointer<QIODevice> m_device;
    std::shared_ptr<DcmtkQIODeviceInputStream> m_inputStream;
    E_TransferSyntax m_readTransferSyntax = EXS_Unknown;
};

} // namespace Dicom
} // namespace Tessal
