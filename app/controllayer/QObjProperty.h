#pragma once
// The base of every leaf of the property tree: a named object holding one observable value. Its
// path is "/" followed by the names of its named ancestors and its own name.

#include <QObject>
#include <QString>

class QUndoStack;

class QObjProperty : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
#ifndef KX_CONTROLLAYER_UPDATER
    Q_PROPERTY(int flags READ flags WRITE setFlags NOTIFY flagsChanged)
#endif

public:
    QObjProperty(const QString& name, QUndoStack* undoStack, QObject* parent);
    explicit QObjProperty(QObject* parent = nullptr);

    // When set, the typed setters push undo commands instead of storing directly.
    QUndoStack* undoStack() const {
        return m_undoStack;
    }

    bool enabled() const {
        return m_enabled;
    }
    void setEnabled(bool enabled);
#ifndef KX_CONTROLLAYER_UPDATER
    // A bit set of OrvexPropertyFlagsHolder::Flags, carried for the interface.
    int flags() const {
        return m_flags;
    }
    void setFlags(int flags);
#endif

    QString path() const;

Q_SIGNALS:
    void changed();
    void enabledChanged();
#ifndef KX_CONTROLLAYER_UPDATER
    void flagsChanged();
#endif

private:
    QUndoStack* m_undoStack = nullptr;
    bool m_enabled = true;
#ifndef KX_CONTROLLAYER_UPDATER
    int m_flags = 0;
#endif
};
