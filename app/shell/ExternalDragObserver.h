#pragma once
// Watches every drag over the program's windows: while it exists it filters the application's
// events and reports drags that enter or move (with their data) and drags that leave or drop.
// The events go on to their targets.

#include <QObject>

class QEvent;
class QMimeData;

class ExternalDragObserver : public QObject {
    Q_OBJECT

public:
    explicit ExternalDragObserver(QObject* parent = nullptr);
    ~ExternalDragObserver() override;

    bool eventFilter(QObject* object, QEvent* event) override;

Q_SIGNALS:
    void dragAppeared(const QMimeData* mimeData);
    void dragDisappeared();
};
