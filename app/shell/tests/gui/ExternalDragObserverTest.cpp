// The drag observer on a GUI application of the test's own (drop events need one).

#include "app/shell/ExternalDragObserver.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Counts what reaches the object after the event filters have run. An event swallowed by a filter
// would never get to event() and would be missing from the count.
class CountingObject : public QObject {
public:
    bool event(QEvent* event) override {
        ++received;
        return QObject::event(event);
    }
    int received = 0;
};

TEST(ExternalDragObserver, ReportsDragsAndLetsEveryEventThrough) {
    CountingObject target;
    QMimeData mime;
    mime.setText("x");
    // The observer is never attached to `target`, so it has to see events that are sent to other
    // objects.
    auto observer = std::make_unique<ExternalDragObserver>();
    std::vector<const QMimeData*> appeared;
    QObject::connect(observer.get(), &ExternalDragObserver::dragAppeared,
                     [&appeared](const QMimeData* data) { appeared.push_back(data); });
    QSignalSpy disappeared(observer.get(), &ExternalDragObserver::dragDisappeared);

    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragMoveEvent move(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragLeaveEvent leave;
    QDropEvent drop(QPointF(3, 3), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // A drag-enter type that carries no drop event has no data to report.
    QEvent bare(QEvent::DragEnter);
    for (QEvent* event : std::vector<QEvent*>{&enter, &move, &move, &leave, &bare, &drop}) {
        QCoreApplication::sendEvent(&target, event);
    }
    EXPECT_EQ(target.received, 6);
    // The enter and both moves report the data, a repeated move included; the bare event and the
    // drop add nothing.
    EXPECT_EQ(appeared, (std::vector<const QMimeData*>{&mime, &mime, &mime}));
    // The leave and the drop each end a drag.
    EXPECT_EQ(disappeared.count(), 2);

    // With the observer gone, delivery must still work and must not call into the destroyed
    // object.
    observer.reset();
    QCoreApplication::sendEvent(&target, &enter);
    EXPECT_EQ(target.received, 7);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The platform plugin is chosen while QGuiApplication is constructed, so the variable must be
    // set before that. A value given from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
