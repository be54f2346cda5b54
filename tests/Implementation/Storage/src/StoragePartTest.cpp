/*
 * Runs the storage part through its start stages and checks what each stage brings up and what its
 * stop takes down. One test follows the context managers, looked up by kind name, from the routes
 * stage through their own stage and back. The other follows the DICOM listener port, configured
 * through the global storage settings read from JSON.
 */
#include "StoragePart.h"

#include "Context/ContextManager.h"

#include "Settings/StorageSettings.h"
#include "TestSupport.h"

#include <QCommandLineParser>
#include <QDir>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

// The run sequence starts the managers after the routes and stops them first.
TEST(StoragePartTest, ContextManagersLiveFromTheirStageUntilItStops)
{
    // None of these kinds may have a manager after routes alone; all must have one after the
    // context manager stage.
    const QStringList kinds{"StorageSession", "StoragePageContext", "StorageEventQueue", "UserTasksContext",
                            "ImportContext"};
    QCommandLineParser parser;
    StoragePart part;
    ASSERT_EQ(part.start(StartStage::Routes, StartContext{parser}).kind, StartResult::Kind::Started);
    for (const QString &kind : kinds)
        EXPECT_FALSE(ContextManager::managerFor(kind)) << qPrintable(kind);

    ASSERT_EQ(part.start(StartStage::ContextManagers, StartContext{parser}).kind, StartResult::Kind::Started);
    for (const QString &kind : kinds)
        EXPECT_TRUE(ContextManager::managerFor(kind)) << qPrintable(kind);
    // The managers form a chain: session at the top, then the page context, which is parent to
    // both the event queue and the import context.
    EXPECT_EQ(ContextManager::managerFor("StoragePageContext")->parentKindName(), "StorageSession");
    EXPECT_EQ(ContextManager::managerFor("StorageEventQueue")->parentKindName(), "StoragePageContext");
    EXPECT_EQ(ContextManager::managerFor("ImportContext")->parentKindName(), "StoragePageContext");

    part.stop(StartStage::ContextManagers);
    for (const QString &kind : kinds)
        EXPECT_FALSE(ContextManager::managerFor(kind)) << qPrintable(kind);
    part.stop(StartStage::Routes);
}

// The DICOM port is open from the listener stage until it stops, and only
// for a port above 0.
TEST(StoragePartTest, DicomListenerRunsThroughItsStage)
{
    // True when a local TCP connection to the port succeeds within two seconds. abort() drops the
    // connection at once.
    const auto accepts = [](quint16 port) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        const bool connected = probe.waitForConnected(2000);
        probe.abort();
        return connected;
    };
    QCommandLineParser parser;
    const quint16 port = TestSupport::freeTcpPort();
    // Port 0 comes first, and the free port must then refuse connections. The same port, once
    // configured, must accept them until its stage stops.
    for (const int configured : {0, int(port)}) {
        // The settings are global, so each pass and the end of the test reset them; otherwise the
        // configured port would carry over.
        resetStorageSettings();
        ASSERT_TRUE(readConfiguration(QJsonObject{{"dicom_listener", QJsonObject{{"port", configured}}}}, QDir()));
        StoragePart part;
        ASSERT_EQ(part.start(StartStage::Listeners, StartContext{parser}).kind, StartResult::Kind::Started);
        EXPECT_EQ(accepts(port), configured > 0) << configured;
        part.stop(StartStage::Listeners);
        EXPECT_FALSE(accepts(port));
    }
    resetStorageSettings();
}

} // namespace

} // namespace Nimbra::Storage
