// Qt Quick tests of the "KxQmlControls" module, each element bound to a stand-in property.

#include "platform/qml/KxQmlControls.h"

#include <QtQuickTest>

class QuickTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { registerKxQmlControls(); }
};

QUICK_TEST_MAIN_WITH_SETUP(kxqmlcontrols, QuickTestSetup)

#include "QuickTestMain.moc"
