/*
 * Drives StartedStage with parts that record each start and stop call in a shared journal, then
 * compares the journal with the expected sequence. Constructing a stage starts its parts at one
 * StartStage in list order. Leaving scope, or calling stop(), stops the parts that started, also
 * in list order. A failed or finished result from a part becomes the stage's result, no later part
 * is started, and only the parts before it are stopped.
 */
#include "Main/StartedStage.h"

#include <QCommandLineParser>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Nimbra::ServerPart;
using Nimbra::ServerPartList;
using Nimbra::StartContext;
using Nimbra::StartedStage;
using Nimbra::StartResult;
using Nimbra::StartStage;

namespace {

// Writes "start NAME" and "stop NAME" into a shared journal; fails or
// finishes its start at one stage when asked.
class JournalPart : public ServerPart
{
public:
    // With the defaults every start succeeds, because m_failure is started() even when the stage
    // matches m_failAt.
    JournalPart(std::string name, std::vector<std::string> &journal, StartStage failAt = StartStage::Process,
                StartResult failure = StartResult::started())
        : m_name(std::move(name)), m_journal(journal), m_failAt(failAt), m_failure(std::move(failure))
    {
    }

    StartResult start(StartStage stage, const StartContext &) override
    {
        // The start is logged before the result is chosen, so a part that fails still appears as
        // started.
        m_journal.push_back("start " + m_name);
        return stage == m_failAt ? m_failure : StartResult::started();
    }
    void stop(StartStage) override { m_journal.push_back("stop " + m_name); }

private:
    std::string m_name;
    // Held by reference, so the journal must outlive the part, as the fixture's member does.
    std::vector<std::string> &m_journal;
    StartStage m_failAt;
    StartResult m_failure;
};

class StartedStageTest : public ::testing::Test
{
protected:
    QCommandLineParser parser;
    // parser is declared first, so it is constructed before the context that takes it.
    const StartContext context{parser, false};
    std::vector<std::string> journal;
};

TEST_F(StartedStageTest, StopsItsPartsInListOrderWhenItGoes)
{
    JournalPart a("a", journal), b("b", journal);
    {
        const StartedStage stage({&a, &b}, StartStage::Routes, context);
        EXPECT_TRUE(stage.isStarted());
    }
    // Stops follow list order, not the reverse of the starts.
    EXPECT_EQ(journal, (std::vector<std::string>{"start a", "start b", "stop a", "stop b"}));
}

TEST_F(StartedStageTest, APartThatDoesNotStartUnwindsOnlyThoseBeforeIt)
{
    const StartResult outcomes[] = {StartResult::failed(4, QStringLiteral("database error")),
                                    StartResult::finished(0, QStringLiteral("database maintanse error"))};
    for (const StartResult &outcome : outcomes) {
        // The fixture's journal persists across iterations, so each outcome starts from empty.
        journal.clear();
        JournalPart a("a", journal), b("b", journal, StartStage::Databases, outcome), c("c", journal);
        {
            const StartedStage stage({&a, &b, &c}, StartStage::Databases, context);
            EXPECT_FALSE(stage.isStarted());
            EXPECT_EQ(stage.result().kind, outcome.kind);
            EXPECT_EQ(stage.result().exitCode, outcome.exitCode);
            EXPECT_EQ(stage.result().reason, outcome.reason);
        }
        // b is not stopped because its own start did not succeed, and c was never started.
        EXPECT_EQ(journal, (std::vector<std::string>{"start a", "start b", "stop a"}));
    }
}

TEST_F(StartedStageTest, ALaterStageFailingUnwindsTheEarlierStagesToo)
{
    JournalPart a("a", journal, StartStage::Listeners, StartResult::failed(1, QStringLiteral("http server not start")));
    JournalPart b("b", journal);
    const ServerPartList parts{&a, &b};
    {
        const StartedStage routes(parts, StartStage::Routes, context);
        StartedStage listeners(parts, StartStage::Listeners, context);
        ASSERT_FALSE(listeners.isStarted());
    }
    // listeners unwinds nothing because its first part a failed; both stops come from routes when
    // it leaves scope after listeners.
    EXPECT_EQ(journal, (std::vector<std::string>{"start a", "start b", "start a", "stop a", "stop b"}));
}

TEST_F(StartedStageTest, AnEarlyStopIsNotRepeated)
{
    JournalPart a("a", journal);
    {
        StartedStage stage({&a}, StartStage::Listeners, context);
        stage.stop();
        EXPECT_EQ(journal.back(), "stop a");
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"start a", "stop a"}));
}

} // namespace
