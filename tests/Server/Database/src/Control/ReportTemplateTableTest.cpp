/*
 * Checks that templates added by user 0 are global. Other users list and read them, but when user
 * 1 tries to update or remove one, the answer is the same body as for a missing template. Lists
 * leave the content empty, while reading a single template fills it.
 */
#include "Control/ReportTemplateTable.h"

#include "ControlFixture.h"

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

class ReportTemplateTable : public ControlTableTest
{
};

TEST_P(ReportTemplateTable, GlobalTemplatesAreSharedButNotChangeable)
{
    int adminTemplate = -1;
    int userTemplate = -1;
    // User 0 creates the global template, and its new id is written into the last argument.
    ASSERT_FALSE(Database::addReportTemplate(0, QStringLiteral("global"), QStringLiteral("G"), adminTemplate).isError());
    ASSERT_FALSE(Database::addReportTemplate(1, QStringLiteral("own"), QStringLiteral("O"), userTemplate).isError());

    QList<ReportTemplate> list;
    ASSERT_FALSE(Database::findReportTemplates(1, list).isError());
    ASSERT_EQ(list.size(), 2);
    for (const ReportTemplate &item : list) {
        // Lists carry no content, and only the template made by user 0 is marked global.
        EXPECT_TRUE(item.content.isEmpty());
        EXPECT_EQ(item.global, item.id == adminTemplate);
    }
    list.clear();
    ASSERT_FALSE(Database::findReportTemplates(0, list).isError());
    // User 0 sees only its own template, not the one made by user 1.
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list.first().global);

    ReportTemplate read;
    ASSERT_FALSE(Database::findReportTemplate(1, adminTemplate, read).isError());
    EXPECT_EQ(read.content, QStringLiteral("G"));
    const QByteArray missing(R"({"error":"reportTemplateNotFound"})");
    // A change to a global template by another user is answered as if the template were missing.
    EXPECT_EQ(Database::updateReportTemplate(1, read).body, missing);
    EXPECT_EQ(Database::removeReportTemplate(1, adminTemplate).body, missing);
    // Sharing runs only outward from user 0, so user 0 cannot read user 1's template.
    EXPECT_EQ(Database::findReportTemplate(0, userTemplate, read).kind, Result::NotFound);

    ReportTemplate own{userTemplate, QStringLiteral("renamed"), QStringLiteral("O"), false};
    EXPECT_FALSE(Database::updateReportTemplate(1, own).isError());
    // The same values again are no miss.
    EXPECT_FALSE(Database::updateReportTemplate(1, own).isError());
    ASSERT_FALSE(Database::findReportTemplate(1, userTemplate, read).isError());
    EXPECT_EQ(read.name, QStringLiteral("renamed"));
    EXPECT_FALSE(Database::removeReportTemplate(1, userTemplate).isError());
    // After one removal the template is gone, and a second removal gives the missing body.
    EXPECT_EQ(Database::removeReportTemplate(1, userTemplate).body, missing);
}

INSTANTIATE_FOR_EVERY_DIALECT(ReportTemplateTable);

} // namespace
