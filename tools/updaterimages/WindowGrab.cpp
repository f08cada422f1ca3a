// Saves a picture of the whole screen of the display it runs on (an Xvfb screen for the run
// without a display), once a window has had the time given to draw itself.
//
//   kx_window_grab <out.png> [<milliseconds to wait>]

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: kx_window_grab <out.png> [<milliseconds to wait>]\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    if (argc == 3) {
        QThread::msleep(static_cast<unsigned long>(std::atol(argv[2])));
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kx_window_grab: cannot save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
