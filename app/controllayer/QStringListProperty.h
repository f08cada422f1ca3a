#pragma once
// A list of texts.

#include "app/controllayer/QObjProperty.h"

#include <QStringList>

class NormalizationAlgorithmFactory;

class QStringListProperty : public QObjProperty {
    Q_OBJECT
    Q_PROPERTY(QStringList stringList READ stringList WRITE setStringList NOTIFY stringListChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    QStringListProperty(const QString& name, const QStringList& stringList,
                        NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr,
                        QObject* parent = nullptr);
    explicit QStringListProperty(QObject* parent = nullptr);

    QStringList stringList() const { return m_stringList; }
    void setStringList(const QStringList& stringList);
    int count() const { return m_stringList.size(); }
    // The text at index, empty outside the list.
    QString stringAt(int index) const { return m_stringList.value(index); }
    // Replaces the text at index; an index outside the list changes nothing.
    void setStringAt(int index, const QString& string);

Q_SIGNALS:
    void stringListChanged();
    void countChanged();

private:
    friend class QStringListPropertySetStringListCommand;

    QStringList m_stringList;
};
