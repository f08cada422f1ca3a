#pragma once
// The editor's application object: a QApplication of its own type.

#include <QApplication>

class OrvexApplication : public QApplication {
    Q_OBJECT

public:
    OrvexApplication(int& argc, char** argv) : QApplication(argc, argv) {}
};
