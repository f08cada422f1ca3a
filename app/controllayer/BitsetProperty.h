#pragma once
// One flag per item (for example per preset of a setlist), with the indexes of the set flags.

#include "app/controllayer/QObjProperty.h"

#include <QList>

#ifndef KX_CONTROLLAYER_UPDATER
class NormalizationAlgorithmFactory;

class BitsetProperty : public QObjProperty {
    Q_OBJECT
    Q_PROPERTY(QList<bool> bitset READ bitset WRITE setBitset NOTIFY bitsetChanged)
    Q_PROPERTY(QList<int> selectedIndexes READ selectedIndexes NOTIFY selectedIndexesChanged)
    Q_PROPERTY(int trueBitsCount READ trueBitsCount NOTIFY trueBitsCountChanged)
    Q_PROPERTY(int firstTrueIndex READ firstTrueIndex NOTIFY firstTrueIndexChanged)

public:
    // The flags are applied at once, never through the undo stack.
    BitsetProperty(const QString& name, const QList<bool>& bitset,
                   NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr,
                   QObject* parent = nullptr);
    explicit BitsetProperty(QObject* parent = nullptr);

    QList<bool> bitset() const { return m_bitset; }
    void setBitset(const QList<bool>& bitset);
    // Every flag false, the length kept.
    void clear();
    QList<int> selectedIndexes() const { return m_selectedIndexes; }
    int trueBitsCount() const { return m_trueBitsCount; }
    // -1 when no flag is set.
    int firstTrueIndex() const { return m_firstTrueIndex; }

Q_SIGNALS:
    void bitsetChanged();
    void selectedIndexesChanged();
    void trueBitsCountChanged();
    void firstTrueIndexChanged();

private:
    friend class BitsetPropertySetBitsetCommand;

    void apply(const QList<bool>& bitset);

    QList<bool> m_bitset;
    QList<int> m_selectedIndexes;
    int m_trueBitsCount = 0;
    int m_firstTrueIndex = -1;
};
#endif
