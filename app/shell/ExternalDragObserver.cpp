#include "app/shell/ExternalDragObserver.h"

#include <QCoreApplication>
#include <QDropEvent>

ExternalDragObserver::ExternalDragObserver(QObject* parent) : QObject(parent) {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

ExternalDragObserver::~ExternalDragObserver() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool ExternalDragObserver::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (auto* drop = dynamic_cast<QDropEvent*>(event)) {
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
