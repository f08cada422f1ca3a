// Qt Quick tests of the editor's QML pieces that stand on their own, over stand-in properties.

#include "platform/qml/KxQmlControls.h"

#include <QtQuickTest>

class QuickTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { registerKxQmlControls(); }
};

QUICK_TEST_MAIN_WITH_SETUP(orvexqml, QuickTestSetup)

#include "QuickTestMain.moc"
