#pragma once
// The undo stack as QML sees it. Without a stack it answers false and empty texts and its slots
// do nothing.

#include <QObject>
#include <QString>

class QUndoStack;

class UndoManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    Q_PROPERTY(bool isClean READ isClean NOTIFY isCleanChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY undoTextChanged)
    Q_PROPERTY(QString redoText READ redoText NOTIFY redoTextChanged)

public:
    explicit UndoManager(QUndoStack* stack = nullptr, QObject* parent = nullptr);

    bool canUndo() const;
    bool canRedo() const;
    bool isClean() const;
    QString undoText() const;
    QString redoText() const;

public Q_SLOTS:
    void undo();
    void redo();
    void beginMacro();
    void beginMacro(const QString& text);
    void endMacro();

Q_SIGNALS:
    void canUndoChanged();
    void canRedoChanged();
    void isCleanChanged();
    void undoTextChanged();
    void redoTextChanged();

private:
    QUndoStack* m_stack;
};
