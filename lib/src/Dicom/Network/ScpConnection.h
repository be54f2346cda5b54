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
// receiver decides on the proposed contexts, installs its callbacks and runs
// the command loop on a thread of its own.
class ScpConnection
{
public:
    // An empty path drops the incoming data set.
    using PathCallback = std::function<QString(const InstanceReference &)>;
    // False ends the association.
    using ReceivedCallback = std::function<bool(
        const QString &moveOriginatorAeTitle, const InstanceReference &, std::unique_ptr<ObjectContainer> &&)>;
    using FailureCallback =
        std::function<bool(const InstanceReference &, const QString &path, const QString &errorText)>;
    using EndCallback = std::function<bool()>;
    using ErrorCallback = std::function<void(const QString &)>;

    ScpConnection();
    virtual ~ScpConnection();

    ScpConnection(const ScpConnection &) = delete;
    ScpConnection &operator=(const ScpConnection &) = delete;

    virtual QString peerAddress() const = 0;
    // Empty when the peer's title is not a valid AE title.
    virtual QString callingAeTitle() const = 0;
    virtual QString calledAeTitle() const = 0;
    virtual int presentationContextCount() const = 0;
    virtual QString abstractSyntax(int position) const = 0;
    virtual QStringList transferSyntaxes(int position) const = 0;
    virtual bool acceptPresentationContext(int position) = 0;
    virtual bool refusePresentationContext(int position) = 0;
    virtual bool processCommands() = 0;
    // Permanent: the called AE title is not recognised.
    virtual void rejectAssociation() = 0;
    // Transient, by the presentation service provider: too many associations
    // at once, so the peer may try again later.
    virtual void rejectAssociationLocalLimitExceeded() = 0;
    // Transient, by the service user with no reason given: the application
    // cannot decide on the caller now (its database is away), so the peer
    // may try again later.
    virtual void rejectAssociationTransient() = 0;

    // Tries only the first context that proposes the abstract syntax.
    bool acceptAbstractSyntax(const QString &sopClassUid);
    // True when at least one storage context was accepted.
    bool acceptStorageContexts();
    // Leaves the contexts decided already as they are.
    void refuseRemainingContexts();

    void setStoreCallbacks(PathCallback path, ReceivedCallback received, FailureCallback failure);
    void setReleasedCallback(EndCallback callback) { releasedCallback = std::move(callback); }
    void setAbortedCallback(EndCallback callback) { abortedCallback = std::move(callback); }
    void setErrorCallback(ErrorCallback callback) { errorCallback = std::move(callback); }
    void setEchoEnabled(bool enabled) { echoEnabled = enabled; }

    // Ends the command loop at its next wait; callable from any thread.
    void stop() { controller.stopMethod(); }

    const QSet<int> &accepted() const { return acceptedContexts; }
    const QSet<int> &refused() const { return refusedContexts; }

    static bool isSupportedTransferSyntax(const QString &uid);
    static bool isStorageSopClass(const QString &uid);

protected:
    bool echoEnabled = true;
    PathCallback pathCallback;
    ReceivedCallback receivedCallback;
    FailureCallback failureCallback;
    EndCallback releasedCallback;
    EndCallback abortedCallback;
    ErrorCallback errorCallback;
    MethodController controller;
    QSet<int> acceptedContexts;
    QSet<int> refusedContexts;
};

} // namespace Dicom
} // namespace Tessal
