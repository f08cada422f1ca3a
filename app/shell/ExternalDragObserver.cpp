/*
 * Installs itself as an event filter on the application object and turns the drag events that pass
 * through into two signals.
 */
#include "app/shell/ExternalDragObserver.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QEvent>

ExternalDragObserver::ExternalDragObserver(QObject* parent) : QObject(parent) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

ExternalDragObserver::~ExternalDragObserver() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool ExternalDragObserver::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one cast reaches the
        // data of either.
        if (auto* drop = dynamic_cast<QDropEvent*>(event)) {
            // Repeated for each move, so a receiver hears this many times in one drag.
            Q_EMIT dragAppeared(drop->mimeData());
        }
        break;
    case QEvent::DragLeave:
    case QEvent::Drop:
        Q_EMIT dragDisappeared();
        break;
    default:
        break;
    }
    return false;
}
