#pragma once

#include "Upload/Implementation/UploadContext.h"
#include "Upload/Implementation/WaveformUploadContext.h"

#include <QJsonObject>

// The upload contexts as the running system makes them: their events go in
// process to the control role's event-queue logic.
class UploadContext final : public Nimbra::Storage::Implementation::UploadContext
{
    Q_OBJECT

public:
    using Nimbra::Storage::Implementation::UploadContext::UploadContext;
    // Stops the thread while it can still post events through this class.
    ~UploadContext() override;

    void onCancel() override {}
    bool sendEvent(const QJsonObject &envelope) override;
};

class WaveformUploadContext final : public Nimbra::Storage::Implementation::WaveformUploadContext
{
public:
    using Nimbra::Storage::Implementation::WaveformUploadContext::WaveformUploadContext;
    ~WaveformUploadContext() override;

    void onCancel() override {}
    bool sendEvent(const QJsonObject &envelope) override;
};

namespace Nimbra::Storage {

// A waveform context for "ecg" in any letter case, an image context otherwise.
Nimbra::Storage::UploadContext *makeUploadContext(qint64 id, const std::shared_ptr<Context> &owner,
                                                  const QString &destination);

} // namespace Nimbra::Storage
