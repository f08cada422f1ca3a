#pragma once
// Reports drags that enter the program's windows from outside. While it exists it filters the
// application's events; it never stops one.

#include <QObject>

class QMimeData;

class ExternalDragObserver : public QObject {
    Q_OBJECT

public:
    explicit ExternalDragObserver(QObject* parent = nullptr);
    ~ExternalDragObserver() override;

    bool eventFilter(QObject* object, QEvent* event) override;

Q_SIGNALS:
    // Repeated while the drag moves.
    void dragAppeared(const QMimeData* mimeData);
    void dragDisappeared();
};
