#include "StoragePart.h"

#include "Context/ContextManager.h"

#include <QCommandLineParser>

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

// The run sequence starts the managers after the routes and stops them first.
TEST(StoragePartTest, ContextManagersLiveFromTheirStageUntilItStops)
{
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
    EXPECT_EQ(ContextManager::managerFor("StoragePageContext")->parentKindName(), "StorageSession");
    EXPECT_EQ(ContextManager::managerFor("StorageEventQueue")->parentKindName(), "StoragePageContext");
    EXPECT_EQ(ContextManager::managerFor("ImportContext")->parentKindName(), "StoragePageContext");

    part.stop(StartStage::ContextManagers);
    for (const QString &kind : kinds)
        EXPECT_FALSE(ContextManager::managerFor(kind)) << qPrintable(kind);
    part.stop(StartStage::Routes);
}

} // namespace

} // namespace Nimbra::Storage
