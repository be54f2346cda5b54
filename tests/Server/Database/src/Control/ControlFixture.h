#pragma once

#include "DialectFixture.h"

// A freshly created control database, installed as the process's pool.
class ControlTableTest : public DialectTest
{
protected:
    void SetUp() override;

    // Registers the tools component before the database is created.
    bool withTools = false;

    // Rows of a statement's first column, as text.
    QStringList column(const QString &statement);
    int count(const QString &table);
    // Whether any log line holds the text.
    bool logged(const QString &part) const;
};
