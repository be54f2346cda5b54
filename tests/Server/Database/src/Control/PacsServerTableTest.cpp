/*
 * Tests common PACS server records across dialects: adding them, reading them back, looking them
 * up by called title, id and name, renaming them and removing them. server() builds every record
 * with the same host, port, calling title and trace flag. Each test therefore varies only the
 * name, the called title, the mode and the charset. The reads show that the calling title is not
 * kept and that stored retrieve modes are matched loosely.
 */
#include "Control/PacsServerTable.h"

#include "ControlFixture.h"

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

// Sets a calling title and turns tracing on, so the reads can show which of these fields survive
// storage.
PacsServer server(const QString &name, const QString &aeTitle, int mode = 1, int charset = 2)
{
    Tessal::Dicom::ConnectionParameters connection;
    connection.mode = mode;
    connection.callingAeTitle = QStringLiteral("CALLING");
    connection.calledAeTitle = aeTitle;
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = 104;
    connection.charset = charset;
    connection.trace = true;
    return PacsServer::fromConnectionParameters(true, name, connection);
}

class PacsServerTable : public ControlTableTest
{
};

TEST_P(PacsServerTable, ServersReadBackWithoutCallingTitle)
{
    ASSERT_FALSE(Database::addCommonPacsServer(server("b", "PEER")).isError());
    // Mode and charset 0 make this record differ from 'b' in each field that is checked below.
    ASSERT_FALSE(Database::addCommonPacsServer(server("a", "PEER", 0, 0)).isError());
    // Names must be unique: a different called title does not make a second 'a' acceptable.
    EXPECT_EQ(Database::addCommonPacsServer(server("a", "OTHER")).body,
              QByteArray(R"({"error":"pacsServerAlreadyExists"})"));

    QList<PacsServer> servers;
    ASSERT_FALSE(Database::findCommonPacsServers(servers).isError());
    // The checks expect 'a' before 'b', which is the reverse of the order they were added in.
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[0].name(), QStringLiteral("a"));
    EXPECT_EQ(servers[0].connectionParameters().charset, 0);
    EXPECT_EQ(servers[0].connectionParameters().mode, 0);
    const PacsServer b = servers[1];
    EXPECT_FALSE(b.isPersonal());
    // The calling title that server() set comes back empty.
    EXPECT_TRUE(b.connectionParameters().callingAeTitle.isEmpty());
    EXPECT_EQ(b.connectionParameters().mode, 1);
    EXPECT_EQ(b.connectionParameters().charset, 2);
    EXPECT_TRUE(b.connectionParameters().trace);

    servers.clear();
    ASSERT_FALSE(Database::findPacsServerByAeTitle(QStringLiteral("PEER"), servers).isError());
    // Both servers share the called title PEER, so both are found; an unknown title gives an empty
    // list rather than an error.
    EXPECT_EQ(servers.size(), 2);
    servers.clear();
    ASSERT_FALSE(Database::findPacsServerByAeTitle(QStringLiteral("NOBODY"), servers).isError());
    EXPECT_TRUE(servers.isEmpty());

    PacsServer found;
    // The row id is taken with a direct query so that the lookup by id is checked against a known
    // row.
    const int id = scalar(QStringLiteral("select ID from PACS_SERVER where NAME = 'b'")).toInt();
    ASSERT_FALSE(Database::findPacsServerById(id, found).isError());
    EXPECT_EQ(found.name(), QStringLiteral("b"));
    // A name with no row gives NotFound.
    EXPECT_EQ(Database::findPacsServerByName(QStringLiteral("zz"), found).kind, Result::NotFound);
}

TEST_P(PacsServerTable, StoredModesAreReadLoosely)
{
    ASSERT_FALSE(Database::addCommonPacsServer(server("m", "PEER")).isError());
    const struct
    {
        const char *stored;
        int mode;
    } cases[] = {{"C-GET", 1}, {"c-get", 1}, {"cget", 1}, {"C-MOVE", 0}, {"other", 0}, {"", 0}};
    for (const auto &item : cases) {
        // The update has no where clause; only one server exists, so only that row changes.
        ASSERT_TRUE(exec(QStringLiteral("update PACS_SERVER set RETRIEVE_MODE = '%1'").arg(item.stored)));
        PacsServer found;
        ASSERT_FALSE(Database::findPacsServerByName(QStringLiteral("m"), found).isError());
        EXPECT_EQ(found.connectionParameters().mode, item.mode) << item.stored;
    }
}

TEST_P(PacsServerTable, RenamesAndRemovals)
{
    ASSERT_FALSE(Database::addCommonPacsServer(server("x", "PEER")).isError());
    ASSERT_FALSE(Database::addCommonPacsServer(server("y", "PEER")).isError());
    // Renaming a server to its own name is allowed, while a name held by another server is
    // refused.
    EXPECT_FALSE(Database::updateCommonPacsServer(QStringLiteral("x"), server("x", "PEER")).isError());
    EXPECT_EQ(Database::updateCommonPacsServer(QStringLiteral("x"), server("y", "PEER")).body,
              QByteArray(R"({"error":"pacsServerAlreadyExists"})"));
    EXPECT_EQ(Database::updateCommonPacsServer(QStringLiteral("none"), server("z", "PEER")).body,
              QByteArray(R"({"error":"pacsServerNotFound"})"));
    // A rename may change the called title as well, as the read under the new name shows.
    ASSERT_FALSE(Database::updateCommonPacsServer(QStringLiteral("x"), server("z", "NEW")).isError());
    PacsServer found;
    ASSERT_FALSE(Database::findPacsServerByName(QStringLiteral("z"), found).isError());
    EXPECT_EQ(found.connectionParameters().calledAeTitle, QStringLiteral("NEW"));
    EXPECT_FALSE(Database::removeCommonPacsServer(QStringLiteral("z")).isError());
    // A second removal finds nothing and reports NotFound rather than success.
    EXPECT_EQ(Database::removeCommonPacsServer(QStringLiteral("z")).kind, Result::NotFound);
}

INSTANTIATE_FOR_EVERY_DIALECT(PacsServerTable);

} // namespace
