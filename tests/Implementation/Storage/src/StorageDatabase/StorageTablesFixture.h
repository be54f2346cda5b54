#pragma once

#include "DialectFixture.h"

// A database with both parts created and the pool installed, on each dialect.
class StorageTablesTest : public DialectTest
{
protected:
    void SetUp() override;

    // The row count of a statement "select count(*) ...".
    int count(const QString &statement) { return scalar(statement).toInt(); }
};
