#include "StorageDatabase/StorageTablesFixture.h"

#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"

void StorageTablesTest::SetUp()
{
    DialectTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(Nimbra::Database::openAndCheck(settings(), {Nimbra::controlKind, Nimbra::storageKind}, true), 0);
}
