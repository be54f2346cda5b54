/*
 * Checks that the Qt message handler forwards each Qt message type to the installed log at the
 * matching level with its text unchanged, by installing a log that records every write and
 * resetting the instance afterwards.
 */
#include "Log/Log.h"
#include "Main/QtMessageHandler.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Records each write as a level and message pair so the test can read back exactly what the
// handler passed on.
class CollectingLog : public Tessal::Log
{
public:
    CollectingLog() : Tessal::Log(Debug) {}
    void flush() override {}
    bool write(int level, const QString &message) override
    {
        lines.emplace_back(level, message);
        return true;
    }
    std::vector<std::pair<int, QString>> lines;
};

TEST(QtMessageHandler, MapsQtMessageTypesOntoLogLevels)
{
    auto owned = std::make_unique<CollectingLog>();
    // This pointer stays usable after ownership moves into Log, up to resetInstance at the end.
    CollectingLog *log = owned.get();
    Tessal::Log::setInstance(std::move(owned));

    const QMessageLogContext context;
    struct Case { QtMsgType type; int level; };
    const Case cases[] = {
        {QtDebugMsg, Tessal::Log::Debug}, {QtWarningMsg, Tessal::Log::Warning},
        {QtInfoMsg, Tessal::Log::Info}, {QtCriticalMsg, Tessal::Log::Error},
    };
    for (const Case &c : cases)
        Nimbra::qtMessageHandler(c.type, context, QStringLiteral("text %1").arg(int(c.type)));

    ASSERT_EQ(log->lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(log->lines[i].first, cases[i].level);
        EXPECT_EQ(log->lines[i].second, QStringLiteral("text %1").arg(int(cases[i].type)));
    }
    Tessal::Log::resetInstance();
}

} // namespace
