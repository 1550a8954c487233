#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

// Runs SQL on a store's file beside the store, as another program with write access could.
inline bool tamper(const QString &file, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "tamper");
        db.setDatabaseName(file);
        ok = db.open();
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(statement)) {
                qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("tamper");
    return ok;
}

// The statement that puts the row of `table` found by `where` back as it is now: run later, it
// brings back an older state of that one row. Empty when there is no such row.
inline QString putBack(const QString &file, const QString &table, const QString &where)
{
    QString statement;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "put-back");
        db.setDatabaseName(file);
        QSqlQuery query(db);
        if (db.open() &&
            query.exec(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, where)) &&
            query.next()) {
            QStringList columns, values;
            for (int i = 0; i < query.record().count(); ++i) {
                columns << query.record().fieldName(i);
                const QVariant value = query.value(i);
                if (value.typeId() == QMetaType::QByteArray)
                    values << "x'" + QString::fromLatin1(value.toByteArray().toHex()) + "'";
                else if (value.typeId() == QMetaType::QString)
                    values << "'" + value.toString().replace("'", "''") + "'";
                else
                    values << value.toString();
            }
            statement = QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                            .arg(table, columns.join(", "), values.join(", "));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("put-back");
    return statement;
}
