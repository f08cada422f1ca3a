/*
 * Passes undo, redo and macro calls on to an undo stack and repeats the stack's change signals for
 * QML. Queries ask the stack each time, so no copy can go stale. The stack is held by plain
 * pointer and not deleted here.
 */
#include "app/controllayer/UndoManager.h"

#include <QUndoStack>

UndoManager::UndoManager(QUndoStack* stack, QObject* parent) : QObject(parent), m_stack(stack) {
    if (!m_stack) {
        return;
    }
    // Some of the stack's signals carry the new value, which is dropped here; QML reads it back
    // through the getters.
    connect(m_stack, &QUndoStack::canUndoChanged, this, &UndoManager::canUndoChanged);
    connect(m_stack, &QUndoStack::canRedoChanged, this, &UndoManager::canRedoChanged);
    connect(m_stack, &QUndoStack::cleanChanged, this, &UndoManager::isCleanChanged);
    connect(m_stack, &QUndoStack::undoTextChanged, this, &UndoManager::undoTextChanged);
    connect(m_stack, &QUndoStack::redoTextChanged, this, &UndoManager::redoTextChanged);
}

bool UndoManager::canUndo() const {
    return m_stack && m_stack->canUndo();
}

bool UndoManager::canRedo() const {
    return m_stack && m_stack->canRedo();
}

bool UndoManager::isClean() const {
    return m_stack && m_stack->isClean();
}

QString UndoManager::undoText() const {
    return m_stack ? m_stack->undoText() : QString();
}

QString UndoManager::redoText() const {
    return m_stack ? m_stack->redoText() : QString();
}

void UndoManager::undo() {
    if (m_stack) {
        m_stack->undo();
    }
}

void UndoManager::redo() {
    if (m_stack) {
        m_stack->redo();
    }
}

void UndoManager::beginMacro() {
    beginMacro(QString());
}

// Commands pushed until the matching endMacro become one undo step. While a macro is open,
// QUndoStack reports that it can neither undo nor redo.
void UndoManager::beginMacro(const QString& text) {
    if (m_stack) {
        m_stack->beginMacro(text);
    }
}

void UndoManager::endMacro() {
    if (m_stack) {
        m_stack->endMacro();
    }
}
