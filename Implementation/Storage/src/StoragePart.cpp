#include "StoragePart.h"

#include "Api/StorageRequestProcessor.h"
#include "Initialization/DcmtkLogBridge.h"
#include "Log/Log.h"
#include "Remote/PacsServerContext.h"
#include "Remote/RemoteStudyContext.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StorageScripts.h"

namespace Nimbra::Storage {

StoragePart::StoragePart()
{
    // The database layer creates the storage part from these at start.
    registerStorageScripts();
}

bool StoragePart::readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder)
{
    return Storage::readConfiguration(configuration, configurationFolder);
}

bool StoragePart::isConfigurationComplete() const { return isStorageConfigured(); }

StartResult StoragePart::start(StartStage stage, const StartContext &)
{
    switch (stage) {
    case StartStage::Logging:
        installDcmtkLogBridge(dcmtkLogLevel());
        break;
    case StartStage::Routes:
        registerRoutes();
        break;
    case StartStage::ContextManagers:
        FindStudiesThread::setEventDelay(eventDelay(EventDelayKind::StudySearch));
        RemoteStudyContext::setEventDelay(eventDelay(EventDelayKind::RemoteStudyUpdates));
        registerContextManagers();
        break;
    case StartStage::Listeners:
        if (dicomListenerPort() > 0) {
            Tessal::Log::warning(QStringLiteral("\"dicom_listener\" is configured (port %1), but this server "
                                                "does not run a DICOM listener yet: the port stays closed")
                                     .arg(dicomListenerPort()));
        }
        break;
    default:
        break;
    }
    return StartResult::started();
}

void StoragePart::stop(StartStage stage)
{
    if (stage == StartStage::ContextManagers)
        unregisterContextManagers();
    else if (stage == StartStage::Routes)
        clearRoutes();
    else if (stage == StartStage::Logging)
        removeDcmtkLogBridge();
}

} // namespace Nimbra::Storage
