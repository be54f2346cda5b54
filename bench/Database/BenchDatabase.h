#pragma once

#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"
#include "Database/SchemaScript.h"
#include "Database/Version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonObject>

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

// The versions this application registers at start.
inline void registerBenchVersions()
{
    using namespace Nimbra;
    Database::clearRegistry();
    Database::registerBuiltInResources();
    Version::setApplicationVersion(2, 11, 1, QStringLiteral("1104-rW"));
    Database::registerSchemeVersions({Version(2, 10, 0, 192), Version(2, 10, 1, 219), Version(2, 11, 0, 664)});
    Database::registerMinApplicationVersion(DatabaseKind::Control, Version(2, 11, 0, 586));
    Database::registerMinApplicationVersion(DatabaseKind::Storage, Version(2, 10, 0, 192));
}

// A new database on the server that the variable ("host:port:user:password")
// names, and the settings of the server's maintenance database; false when
// the variable is unset or the database cannot be made.
inline bool serverSettings(const char *variable, const QString &label, const QString &driver,
                           const QString &masterName, const QString &prefix, Nimbra::DatabaseSettings &settings,
                           Nimbra::DatabaseSettings &master)
{
    const QStringList parts = qEnvironmentVariable(variable).split(QLatin1Char(':'));
    if (parts.size() < 4) {
        std::printf("%-10s skipped: %s is not set\n", qPrintable(label), variable);
        return false;
    }
    const QJsonObject section{{"driver", driver},
                              {"name", QStringLiteral("%1_%2").arg(prefix).arg(QCoreApplication::applicationPid())},
                              {"host", parts.at(0)},
                              {"port", parts.at(1).toInt()},
                              {"user", parts.at(2)},
                              {"password", parts.mid(3).join(QLatin1Char(':'))}};
    settings = Nimbra::DatabaseSettings::fromJson(section, QDir());
    master = settings;
    master.setName(masterName);
    return execOn(master, QStringLiteral("create database %1").arg(settings.name()));
}

// Links of user 1, one second apart from 2024-01-01 UTC, with the patient
// names "Patient <i>", inside the caller's transaction.
inline bool insertBenchLinks(QSqlDatabase &db, int rows)
{
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    QVariantList users, times, uuids, names, upper;
    for (int i = 0; i < rows; ++i) {
        users.append(1);
        times.append(base.addSecs(i));
        uuids.append(QStringLiteral("uuid%1").arg(i, 18, 10, QLatin1Char('0')));
        names.append(QStringLiteral("Patient %1").arg(i));
        upper.append(QStringLiteral("PATIENT %1").arg(i));
    }
    QSqlQuery links(db);
    links.prepare(QStringLiteral("insert into STUDY_VIEW_LINK (USER_ID, GENERATION_DATETIME, LINK_UUID, PARAMS_JSON, "
                                 "PATIENT_NAME, PATIENT_NAME_UPPER_CASE) values (?, ?, ?, '{}', ?, ?)"));
    links.addBindValue(users);
    links.addBindValue(times);
    links.addBindValue(uuids);
    links.addBindValue(names);
    links.addBindValue(upper);
    if (!links.execBatch()) {
        std::fprintf(stderr, "links: %s\n", qPrintable(links.lastError().text()));
        return false;
    }
    return true;
}
