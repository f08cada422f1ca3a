/*
 * Works on a tree made of plain QObject parent links: a controller joins by getting a parent, and
 * lookups walk object names down from this root. A repeating timer, owned by the layer, drives the
 * idle calls through the same links.
 */
#include "app/controllayer/ControlLayer.h"

#include "app/controllayer/ClockTimer.h"
#include "app/controllayer/ControlLayerTypes.h"
#include "app/controllayer/Controller.h"
#include "app/controllayer/QObjProperty.h"

#include <QUndoStack>
#include <QVector>
#include <QtDebug>

namespace {
constexpr int kIdleIntervalMs = 50;
}

ControlLayer::ControlLayer(NormalizationAlgorithmFactory* factory, QObject* parent)
    : QObject(parent), m_factory(factory), m_idleTimer(new ClockTimer(this)) {
#ifdef KX_CONTROLLAYER_UPDATER
    m_undoStack = new QUndoStack(this);
    registerControlLayerTypes();
#endif
    connect(m_idleTimer, &ClockTimer::timeout, this, &ControlLayer::onIdleTimeout);
    m_idleTimer->start(kIdleIntervalMs);
}

void ControlLayer::addController(Controller* controller) {
    controller->setParent(this);
}

QObjProperty* ControlLayer::getProperty(const QString& path) const {
    const QVector<QStringRef> parts = path.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qDebug().noquote() << QStringLiteral(
                                  "[ControlLayer]: ControlLayer::getProperty() called with an empty "
                                  "path argument: ") +
                                  path;
        return nullptr;
    }
    const QObject* node = this;
    // For "a/b/gain" the loop steps to a, then to b, and gain is searched for at any depth below
    // b. Empty parts were skipped, so "/a//b/gain" gives the same result. A single part skips the
    // loop and searches the whole tree.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QObject* next = nullptr;
        for (const QObject* child : node->children()) {
            if (qobject_cast<const Controller*>(child) && child->objectName() == parts[i]) {
                next = child;
                break;
            }
        }
        if (!next) {
            return nullptr;
        }
        node = next;
    }
    return node->findChild<QObjProperty*>(parts.last().toString());
}

void ControlLayer::onIdleTimeout() {
    // The search is recursive, so nested controllers are included; one added during an idle call
    // waits for the next tick.
    const QList<Controller*> controllers = findChildren<Controller*>();
    for (Controller* controller : controllers) {
        controller->idle();
    }
}
