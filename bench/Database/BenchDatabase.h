#pragma once

#include "Database/DatabaseSettings.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <cstdio>

// Runs one statement on a connection of its own, outside any pool.
inline bool execOn(const Nimbra::DatabaseSettings &settings, const QString &statement)
{
    bool done = false;
    {
        QSqlDatabase db = settings.addDatabase(QStringLiteral("bench-setup"));
        if (db.open()) {
            QSqlQuery query(db);
            done = query.exec(statement);
            if (!done)
                std::fprintf(stderr, "%s: %s\n", qPrintable(statement), qPrintable(query.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-setup"));
    return done;
}
