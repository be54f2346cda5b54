#pragma once

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "Render/RenderSettings.h"
#include "Render/RequestProcessor.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QString>
#include <QUrl>

#include <memory>

#include <gtest/gtest.h>

namespace RenderTest {

struct Reply
{
    int status = 0;
    QByteArray body;
    QByteArray headers;
};

// One request through the render role's dispatch, as the other roles send it.
inline Reply renderRequest(int method, const QString &pathAndQuery, const QByteArray &body = QByteArray())
{
    Nimbra::HttpRequestParser request(nullptr, method, QUrl(pathAndQuery), body, QByteArray());
    Nimbra::HttpResponse response(0, &request);
    Nimbra::Render::RequestProcessor::dispatch(request, response);
    return {response.status(), response.body(), response.headerLines()};
}

inline Reply get(const QString &pathAndQuery) { return renderRequest(Nimbra::Http::Get, pathAndQuery); }

inline void expectReply(const Reply &reply, int status, const QByteArray &body)
{
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
}

// Waveform texts need a font database, hence a GUI application without a
// display; null when the process already has an application.
inline std::unique_ptr<QGuiApplication> makeGuiApplication()
{
    if (QCoreApplication::instance())
        return nullptr;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "nimbra-render-tests";
    static char *argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

// The render role's routes and context managers, as the run sets them up.
class RenderRoleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Nimbra::Render::registerContextManagers();
        Nimbra::Render::registerRoutes();
    }

    void TearDown() override
    {
        Nimbra::Render::clearRoutes();
        Nimbra::Render::unregisterContextManagers();
    }
};

// With default render settings and an object cache, and data contexts of
// session 1 to upload into: data context d hangs on page context d / 10.
class DataContextTest : public RenderRoleTest
{
protected:
    void SetUp() override
    {
        Nimbra::Render::resetRenderSettings();
        Tessal::ObjectCache::initialize(Tessal::CacheMemoryLimits::fromSystemMemory());
        RenderRoleTest::SetUp();
    }

    void TearDown() override
    {
        RenderRoleTest::TearDown();
        Tessal::ObjectCache::destroy();
        Nimbra::Render::resetRenderSettings();
    }

    // Render options as on the command line, e.g. "--no-image-cache".
    static void setOptions(const QStringList &arguments)
    {
        QCommandLineParser parser;
        Nimbra::Render::addOptions(parser);
        parser.process(QStringList{"server"} + arguments);
        Nimbra::Render::applyOptions(parser);
    }

    static void openDataContexts(std::initializer_list<int> ids)
    {
        ASSERT_EQ(get("/session/create?id=1").status, 201);
        for (int id : ids) {
            ASSERT_EQ(get(QStringLiteral("/pageContext/create?id=%1&session=1").arg(id / 10)).status, 201);
            ASSERT_EQ(get(QStringLiteral("/dataContext/create?id=%1&pageContext=%2&session=1").arg(id).arg(id / 10))
                          .status,
                      201);
        }
    }
};

} // namespace RenderTest
