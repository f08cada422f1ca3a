#pragma once
// Holds, for QML, the flags a property carries.

#include <QObject>

#ifndef KX_CONTROLLAYER_UPDATER
class OrvexPropertyFlagsHolder : public QObject {
    Q_OBJECT

public:
    enum Flags { None = 0, AssignedToController = 1 };
    Q_ENUM(Flags)

    using QObject::QObject;
};
#endif
