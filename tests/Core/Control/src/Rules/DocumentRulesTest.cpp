/*
 * Tests the document rules read from ".rules.json" at the root of a temporary documents folder, by
 * sending GET requests straight through the request processor and checking each reply's status,
 * body and raw headers. SetUp resets the configuration, points the documents path at the fresh
 * folder and registers the control routes. TearDown clears the routes and the loaded rule lists so
 * that no test's rules reach the next one. The load helper writes the rules file and then loads
 * it, so it only works after SetUp has set the path. Request rules can rewrite or redirect a
 * request before it is answered; response rules change the reply afterwards.
 */
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/RequestProcessor.h"
#include "Rules/DocumentRules.h"
#include "Settings/Configuration.h"

#include "RecordingLog.h"
#include "TestSupport.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Nimbra::HttpRequestParser;
using Nimbra::HttpResponse;
namespace Control = Nimbra::Control;
namespace Http = Nimbra::Http;

namespace {

// Plain copy of a reply, so tests compare values after the HttpResponse is gone; headers holds the
// raw header lines, each ending in CRLF.
struct Answer
{
    int status = 0;
    QByteArray body;
    QByteArray headers;
};

class DocumentRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the temporary folder every path below would be meaningless, so the test stops
        // here.
        ASSERT_TRUE(documents.isValid());
        Nimbra::Configuration::resetToDefaults();
        // This must come after the reset, which would otherwise throw the path away again.
        Nimbra::Configuration::setDocumentsPath(documents.path());
        Control::registerRoutes();
    }

    void TearDown() override
    {
        Control::clearRoutes();
        // The rule lists are shared module state; without clearing them, rules loaded here would
        // still apply to later tests' requests.
        Control::clearDocumentRuleLists();
        Nimbra::Configuration::resetToDefaults();
    }

    bool load(const char *json)
    {
        TestSupport::writeFile(documents.filePath(".rules.json"), json);
        // Returns false when the file is refused, as the broken-file cases below check.
        return Control::loadDocumentRules();
    }

    Answer request(const QString &target)
    {
        // The parser gets only the GET method and a URL built from the raw target; the two empty
        // byte arrays leave its other inputs empty.
        HttpRequestParser parser(nullptr, Http::Get, HttpRequestParser::urlFromTarget(target.toUtf8()), QByteArray(), QByteArray());
        HttpResponse response(0, &parser);
        Control::RequestProcessor::answer(parser, response);
        Answer answer{response.status(), response.body(), response.headerLines()};
        // Some replies carry their content in a body device rather than in body(), so it is read
        // from the device up to its stated length; without this, served documents would compare as
        // empty.
        if (response.bodyDevice())
            answer.body = response.bodyDevice()->read(response.bodyDeviceLength());
        return answer;
    }

    TestSupport::LogRecorder log;
    QTemporaryDir documents;
};

} // namespace

// With no rules file, loading still succeeds with empty lists, and a request for the rules file
// itself gets 403 rather than its contents.
TEST_F(DocumentRulesTest, MissingRulesFileMeansNoRules)
{
    EXPECT_TRUE(Control::loadDocumentRules());
    EXPECT_EQ(request("/.rules.json").status, 403);
}

TEST_F(DocumentRulesTest, RefusesBrokenFilesAndEmptyLists)
{
    // Each case pairs a rules text with the error it must log; the unterminated "{" has a null
    // message, so only the failed load is checked for it.
    const struct { const char *json; const char *message; } cases[] = {
        {"{", nullptr},
        {"[]", "document rules file parsing error: json object expected"},
        {R"({"request_rules": []})", "document rules file parsing error: invalid or empty 'request_rules'"},
        {R"({"response_rules": {}})", "document rules file parsing error: array expected for 'response_rules' value"},
        {R"({"request_rules": [{}]})", "document rules file parsing error: invalid request_rules rule #0"},
        {R"({"request_rules": [[{"redirect": "/x"}, 5]]})", "document rules file parsing error: invalid request_rules rule #0[1]"},
        {R"({"response_rules": [7]})",
         "document rules file parsing error: object or array expected for 'response_rules' value item #0"},
    };
    for (const auto &c : cases) {
        log.clear();
        EXPECT_FALSE(load(c.json)) << c.json;
        if (c.message) {
            EXPECT_TRUE(log.contains(Tessal::Log::Error, c.message)) << c.json;
        }
        // Each case starts again from empty lists.
        Control::clearDocumentRuleLists();
    }
}

TEST_F(DocumentRulesTest, ChangePathServesAnotherDocument)
{
    TestSupport::writeFile(documents.filePath("index.html"), "home");
    // The rule matches only the path "/" and rewrites it, so "/" is served from index.html with
    // status 200.
    ASSERT_TRUE(load(R"({"request_rules": [{"path": ["/"], "change_path": "/index.html"}]})"));
    const Answer answer = request("/");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "home");
    EXPECT_EQ(request("//").body, "home"); // same path once normalised
}

TEST_F(DocumentRulesTest, MissingDocumentGetsTheRuleBodyAndKeeps404)
{
    TestSupport::writeFile(documents.filePath("404.html"), "<p>gone</p>");
    // set_body names a document under the documents root; the first add_headers entry has an empty
    // name and is dropped with an error, while X-Rule is still added.
    ASSERT_TRUE(load(R"({"response_rules": [{"document_missing": true, "set_body": {"document": "/404.html"},
                                              "add_headers": [{"name": "", "value": "x"}, {"name": "X-Rule", "value": "1"}]}]})"));
    const Answer missing = request("/nowhere");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "<p>gone</p>");
    // The content type follows the substituted HTML document and replaces the plain-text type of
    // the default not-found reply.
    EXPECT_TRUE(missing.headers.contains("Content-Type: text/html\r\n"));
    EXPECT_FALSE(missing.headers.contains("text/plain"));
    EXPECT_TRUE(missing.headers.contains("X-Rule: 1\r\n"));
    // Only the empty-named entry is reported; the valid header raises no error.
    EXPECT_EQ(log.messages(Tessal::Log::Error).filter("invalid header: ").size(), 1);

    // /features is a registered route, so document_missing does not hold and the rule's header
    // stays off this reply.
    const Answer routed = request("/features");
    EXPECT_EQ(routed.status, 200);
    EXPECT_FALSE(routed.headers.contains("X-Rule"));
}

TEST_F(DocumentRulesTest, RedirectAnswersBeforeEverythingElse)
{
    // A redirect rule with no condition matches every request: 301, empty body, Location set, and
    // the response rules never run on it.
    ASSERT_TRUE(load(R"({"request_rules": [{"redirect": "https://example.invalid/"}],
                         "response_rules": [{"add_headers": {"name": "X-After", "value": "1"}}]})"));
    const Answer answer = request("/features");
    EXPECT_EQ(answer.status, 301);
    EXPECT_TRUE(answer.body.isEmpty());
    EXPECT_TRUE(answer.headers.contains("Location: https://example.invalid/\r\n"));
    EXPECT_FALSE(answer.headers.contains("X-After"));
}

TEST_F(DocumentRulesTest, OnlyTheFirstMatchingRuleOfAGroupApplies)
{
    // An array inside response_rules is a group whose rules are tried in order until one matches,
    // so unconditional X-A wins over X-B; the rules outside it each apply separately: X-C by
    // prefix "/feat", X-D by suffix "tures", and X-E not, since "/other" is not "/features".
    ASSERT_TRUE(load(R"({"response_rules": [[{"add_headers": {"name": "X-A", "value": "1"}},
                                              {"add_headers": {"name": "X-B", "value": "1"}}],
                                             {"path_prefix": ["/feat"], "add_headers": {"name": "X-C", "value": "1"}},
                                             {"path_suffix": ["tures"], "add_headers": {"name": "X-D", "value": "1"}},
                                             {"path": ["/other"], "add_headers": {"name": "X-E", "value": "1"}}]})"));
    const Answer answer = request("/features");
    EXPECT_TRUE(answer.headers.contains("X-A: 1"));
    EXPECT_FALSE(answer.headers.contains("X-B"));
    EXPECT_TRUE(answer.headers.contains("X-C: 1"));
    EXPECT_TRUE(answer.headers.contains("X-D: 1"));
    EXPECT_FALSE(answer.headers.contains("X-E"));
}

TEST_F(DocumentRulesTest, WronglyTypedMembersAreLoggedAndSkipped)
{
    // Each wrongly typed member is logged and dropped while the rule itself still loads, so
    // dropping both conditions leaves a rule that matches everything.
    ASSERT_TRUE(load(R"({"response_rules": [{"path": "/x", "document_missing": 1, "set_body": "x",
                                             "add_headers": {"name": "X-All", "value": "1"}}]})"));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "invalid path condition: /x"));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "invalid document_missing condition: "));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "invalid set_body rule params - object expected"));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "invalid set_body action: x"));
    EXPECT_TRUE(request("/features").headers.contains("X-All: 1")); // no condition left
}

TEST_F(DocumentRulesTest, ConfigurationRulesComeBeforeTheWebRootRules)
{
    // Rules parsed from a JSON object here stand for the configuration's rules, and load then adds
    // the web root's rules after them.
    ASSERT_TRUE(Control::parseDocumentRules(
        QJsonDocument::fromJson(R"({"response_rules": [{"add_headers": {"name": "X-1", "value": "a"}}]})").object()));
    ASSERT_TRUE(load(R"({"response_rules": [{"add_headers": {"name": "X-2", "value": "b"}}]})"));
    const QByteArray headers = request("/features").headers;
    // X-1 must appear before X-2 in the header lines.
    EXPECT_LT(headers.indexOf("X-1"), headers.indexOf("X-2"));
    // indexOf returns -1 for an absent header, which would also pass the check above, so presence
    // is checked too.
    EXPECT_GE(headers.indexOf("X-1"), 0);
}

TEST_F(DocumentRulesTest, MissingRuleDocumentLeavesTheReply)
{
    // The rule matches, but its document does not exist under the documents root.
    ASSERT_TRUE(load(R"({"response_rules": [{"document_missing": true, "set_body": {"document": "/none.html"}}]})"));
    const Answer answer = request("/nowhere");
    // The default not-found body is kept and only the error is logged.
    EXPECT_EQ(answer.body, "unknown request or non existing document");
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "rule document not found: /none.html"));
}
