#pragma once

#include "Dicom/DicomReference/InstanceReference.h"
#include "Threading/MethodController.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Tessal {
namespace Dicom {

class ObjectContainer;

// One association another DICOM application opened to the program. The
// storage side decides on the proposed contexts, installs its callbacks and
// runs the command loop on a thread of its own.
class ScpConnection
{
public:
    using StoragePathCallback = std::function<QString(const InstanceReference &)>;
    using ObjectReceivedCallback = std::function<bool(
        const QString &moveOriginatorAeTitle, const InstanceReference &, std::unique_ptr<ObjectContainer> &&)>;
    using ReceiveFailedCallback =
        std::function<bool(const InstanceReference &, const QString &path, const QString &errorText)>;
    using EndCallback = std::function<bool()>;
    using ErrorCallback = std::function<void(const QString &)>;

    ScpConnection();
    virtual ~ScpConnection();

    ScpConnection(const ScpConnection &) = delete;
    ScpConnection &operator=(const ScpConnection &) = delete;

    virtual QString peerAddress() const = 0;
    virtual QString callingAeTitle() const = 0;
    virtual QString calledAeTitle() const = 0;
    virtual int presentationContextCount() const = 0;
    virtual QString abstractSyntax(int position) const = 0;
    virtual QStringList transferSyntaxes(int position) const = 0;
    virtual bool acceptPresentationContext(int position) = 0;
    virtual bool rejectPresentationContext(int position) = 0;
    virtual bool processCommands() = 0;
    virtual void rejectAssociation() = 0;

    // Accepts the first context proposing the abstract syntax.
    bool acceptContext(const QString &abstractSyntaxUid);
    // True when at least one storage context was accepted.
    bool acceptStorageContexts();
    void rejectRemainingContexts();

    void setAcceptEcho(bool accept) { acceptEcho = accept; }
    void setStoragePathCallback(StoragePathCallback callback) { storagePathCallback = std::move(callback); }
    void setObjectReceivedCallback(ObjectReceivedCallback callback) { objectReceivedCallback = std::move(callback); }
    void setReceiveFailedCallback(ReceiveFailedCallback callback) { receiveFailedCallback = std::move(callback); }
    void setReleasedCallback(EndCallback callback) { releasedCallback = std::move(callback); }
    void setAbortedCallback(EndCallback callback) { abortedCallback = std::move(callback); }
    void setErrorCallback(ErrorCallback callback) { errorCallback = std::move(callback); }

    // Ends the command loop from any thread.
    void stop() { controller.stopMethod(); }

    const QSet<int> &accepted() const { return acceptedContexts; }
    const QSet<int> &refused() const { return refusedContexts; }

protected:
    bool acceptEcho = true;
    StoragePathCallback storagePathCallback;
    ObjectReceivedCallback objectReceivedCallback;
    ReceiveFailedCallback receiveFailedCallback;
    EndCallback releasedCallback;
    EndCallback abortedCallback;
    ErrorCallback errorCallback;
    MethodController controller;
    QSet<int> acceptedContexts;
    QSet<int> refusedContexts;
};

} // namespace Dicom
} // namespace Tessal
