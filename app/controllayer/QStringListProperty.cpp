/*
 * Stores a list of texts and announces changes to it. setStringAt() edits a copy and hands it to
 * setStringList(), so single edits get the same comparison, undo handling and signals as whole
 * lists.
 */
#include "app/controllayer/QStringListProperty.h"

#include "app/controllayer/QStringListPropertySetStringListCommand.h"

#include <QUndoStack>

QStringListProperty::QStringListProperty(const QString& name, const QStringList& stringList,
                                         NormalizationAlgorithmFactory*, QUndoStack* undoStack,
                                         QObject* parent)
    : QObjProperty(name, undoStack, parent), m_stringList(stringList) {
    connect(this, &QStringListProperty::stringListChanged, this, &QObjProperty::changed);
}

QStringListProperty::QStringListProperty(QObject* parent)
    : QStringListProperty(QString(), QStringList(), nullptr, nullptr, parent) {}

void QStringListProperty::setStringList(const QStringList& stringList) {
    if (stringList == m_stringList) {
        return;
    }
    if (undoStack()) {
        // push() runs redo() at once, and the command stores the list and emits the signals
        // itself.
        undoStack()->push(new QStringListPropertySetStringListCommand(this, m_stringList, stringList));
        return;
    }
    // Compared before the assignment, since afterwards the sizes would be equal. Replacing one
    // text emits stringListChanged but not countChanged.
    const bool sizeChanged = stringList.size() != m_stringList.size();
    m_stringList = stringList;
    emit stringListChanged();
    if (sizeChanged) {
        emit countChanged();
    }
}

void QStringListProperty::setStringAt(int index, const QString& string) {
    if (index < 0 || index >= m_stringList.size()) {
        return;
    }
    QStringList stringList = m_stringList;
    stringList[index] = string;
    setStringList(stringList);
}
