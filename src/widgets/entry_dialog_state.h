#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class EntryDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
public:
    using QObject::QObject;
};
