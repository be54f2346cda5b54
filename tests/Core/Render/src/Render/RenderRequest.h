#pragma once

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Render/RequestProcessor.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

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

} // namespace RenderTest
