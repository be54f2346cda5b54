#pragma once

#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"
#include "Database/SchemaScript.h"
#include "Database/Version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <algorithm>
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

// A script for an SQL command-line client: the prefix, then the statements
// once per repeat.
inline QByteArray repeatedScript(const QString &prefix, const QString &statements, int repeats)
{
    QString script = prefix;
    for (int i = 0; i < repeats; ++i)
        script += statements + QLatin1Char('\n');
    return script.toUtf8();
}

// Runs the client on the script and reads its own timer lines: each repeat
// is the sum of statementsPerRepeat consecutive lines; the best repeat in
// milliseconds, or -1 when the client could not run.
inline double timeSqlClient(const QString &program, const QStringList &arguments, const QByteArray &script,
                            const QRegularExpression &timerLine, double scale, const QProcessEnvironment &environment,
                            int statementsPerRepeat)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    process.write(script);
    process.closeWriteChannel();
    process.waitForFinished(600000);
    QList<double> values;
    auto matches = timerLine.globalMatch(QString::fromUtf8(process.readAllStandardOutput()));
    while (matches.hasNext())
        values.append(matches.next().captured(1).toDouble() * scale);
    double fastest = -1;
    for (int i = 0; i + statementsPerRepeat <= values.size(); i += statementsPerRepeat) {
        double repeat = 0;
        for (int j = i; j < i + statementsPerRepeat; ++j)
            repeat += values.at(j);
        fastest = fastest < 0 ? repeat : std::min(fastest, repeat);
    }
    if (fastest < 0)
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), process.readAllStandardError().constData());
    return fastest;
}
