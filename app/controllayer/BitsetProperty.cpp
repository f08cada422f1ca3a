/*
 * Keeps a list of flags in step with what is derived from it: the set indexes, their count and the
 * first of them. setBitset either applies a new list directly or pushes a command whose redo and
 * undo come back to apply, which updates the fields and then sends the signals.
 */
#include "app/controllayer/BitsetProperty.h"

#include "app/controllayer/BitsetPropertySetBitsetCommand.h"

#include <QUndoStack>

BitsetProperty::BitsetProperty(const QString& name, const QList<bool>& bitset, NormalizationAlgorithmFactory*,
                               QUndoStack* undoStack, QObject* parent)
    : QObjProperty(name, undoStack, parent) {
    connect(this, &BitsetProperty::bitsetChanged, this, &QObjProperty::changed);
    apply(bitset);
}

BitsetProperty::BitsetProperty(QObject* parent)
    : BitsetProperty(QString(), QList<bool>(), nullptr, nullptr, parent) {}

void BitsetProperty::setBitset(const QList<bool>& bitset) {
    if (bitset == m_bitset) {
        return;
    }
    if (undoStack()) {
        // push runs the command's redo at once, which calls apply, so nothing is applied here.
        undoStack()->push(new BitsetPropertySetBitsetCommand(this, m_bitset, bitset));
        return;
    }
    apply(bitset);
}

void BitsetProperty::clear() {
    QList<bool> cleared;
    cleared.reserve(m_bitset.size());
    for (int i = 0; i < m_bitset.size(); ++i) {
        cleared.append(false);
    }
    setBitset(cleared);
}

void BitsetProperty::apply(const QList<bool>& bitset) {
    if (bitset == m_bitset) {
        return;
    }
    const int oldCount = m_trueBitsCount;
    const int oldFirst = m_firstTrueIndex;
    // The fields are all updated before the first signal, so a slot never reads old indexes beside
    // new flags. Going from {true, false} to {false, true} leaves the count at 1 and moves the
    // first index from 0 to 1, so trueBitsCountChanged stays silent.
    m_bitset = bitset;
    m_selectedIndexes.clear();
    for (int i = 0; i < m_bitset.size(); ++i) {
        if (m_bitset.at(i)) {
            m_selectedIndexes.append(i);
        }
    }
    m_trueBitsCount = m_selectedIndexes.size();
    m_firstTrueIndex = m_selectedIndexes.isEmpty() ? -1 : m_selectedIndexes.first();
    emit bitsetChanged();
    emit selectedIndexesChanged();
    if (m_trueBitsCount != oldCount) {
        emit trueBitsCountChanged();
    }
    if (m_firstTrueIndex != oldFirst) {
        emit firstTrueIndexChanged();
    }
}
