// Draws the updater's pictures into a folder and writes the resource file that lists them:
// for every device of the supported-devices table its logo, its picture and its small picture,
// then the pictures the pages name. Each is a plain labelled drawing.
//
//   gen_updater_images <supported_devices.json> <out folder> <qrc file>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

using Painter = std::function<void(QPainter&, const QSize&)>;

// One picture still to be drawn: main collects these first, and paint runs only when write() has
// an image of that size ready.
struct Picture {
    QString file;
    QSize size;
    Painter paint;
};

// The size is in pixels, not points, so the lettering does not depend on the screen's resolution.
// Font and pen stay changed on the painter afterwards, so callers must set their own pen before
// drawing further.
void label(QPainter& painter, const QRect& box, const QString& text, int pixels, QColor color,
           bool bold = false) {
    QFont font("Roboto");
    font.setPixelSize(pixels);
    font.setBold(bold);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// A unit seen from above: a dark body, a row of footswitches and a small display.
Painter deviceRender(const QString& name) {
    // The name is captured by copy, because the painter runs after the loop that supplied it has
    // ended. Measures are fractions of the size, so one drawing serves both the 280 and the 80
    // pixel picture.
    return [name](QPainter& painter, const QSize& size) {
        const qreal w = size.width();
        const qreal h = size.height();
        // At 280 x 280 the body starts at 16.8, 61.6 and measures 246.4 x 156.8, which leaves the
        // strip below it free for the name.
        const QRectF body(w * 0.06, h * 0.22, w * 0.88, h * 0.56);
        QLinearGradient shade(body.topLeft(), body.bottomLeft());
        shade.setColorAt(0, QColor("#4a4f55"));
        shade.setColorAt(1, QColor("#24272a"));
        // The outline is 2 pixels wide at 280; at 80 it would be about 0.57, so it is held at 1.
        painter.setPen(QPen(QColor("#8a9096"), qMax(1.0, w / 140)));
        painter.setBrush(shade);
        painter.drawRoundedRect(body, w * 0.04, w * 0.04);
        painter.setBrush(QColor("#7fd17f"));
        painter.setPen(Qt::NoPen);
        painter.drawRect(QRectF(body.left() + body.width() * 0.36, body.top() + body.height() * 0.12,
                                body.width() * 0.28, body.height() * 0.22));
        painter.setBrush(QColor("#c8ccd0"));
        for (int i = 0; i < 4; ++i) {
            const qreal r = body.width() * 0.06;
            // The centres lie at 0.17, 0.39, 0.61 and 0.83 of the body's width, which leaves equal
            // margins left and right.
            painter.drawEllipse(
                QPointF(body.left() + body.width() * (0.17 + 0.22 * i), body.bottom() - body.height() * 0.28),
                r, r);
        }
        // The small picture gets no name, as it would be too small to read. At 280 the name is 23
        // pixels high in a strip from 224 down to the bottom edge.
        if (w >= 100) {
            label(painter, QRect(0, int(h * 0.80), int(w), int(h * 0.2)), name, int(h / 12),
                  QColor("#dddddd"));
        }
    };
}

// The lettering takes a third of the height: 20 pixels in a logo of 240 x 60.
Painter logo(const QString& name) {
    return [name](QPainter& painter, const QSize& size) {
        label(painter, QRect(QPoint(0, 0), size), name.toUpper(), size.height() / 3, QColor("#e8e8e8"), true);
    };
}

// Dark green at the top, black well before the bottom edge, so the sign-in panel below the
// title sits on the window's own black.
void loginBackground(QPainter& painter, const QSize& size) {
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor("#1d2a1d"));
    sky.setColorAt(0.75, QColor("#000000"));
    painter.fillRect(QRect(QPoint(0, 0), size), sky);
    // Each line rises at 45 degrees from the bottom edge to the top. Starting one height left of
    // the picture is what fills the upper left corner: at 822 x 300 the first line runs from
    // (-300, 300) to (0, 0), and the last starts at x = 820.
    for (int x = -size.height(); x < size.width(); x += 40) {
        // The gradient is laid over the picture's height, not along each line, so all lines fade
        // out at the same level: 210 of 300 pixels, just above 225, where the background turns
        // fully black.
        QLinearGradient fade(0, 0, 0, size.height());
        fade.setColorAt(0, QColor(0x2f, 0x4a, 0x2f, 255));
        fade.setColorAt(0.7, QColor(0x2f, 0x4a, 0x2f, 0));
        painter.setPen(QPen(QBrush(fade), 2));
        painter.drawLine(x, size.height(), x + size.height(), 0);
    }
    label(painter, QRect(0, 70, size.width(), 80), "Tarsel Updater", 54, QColor("#ffffff"), true);
    label(painter, QRect(0, 150, size.width(), 40), "Firmware for your gear", 20, QColor("#9fc79f"));
}

// The crossing lines go first and the square covers their middle, so only their ends show, like
// the pins of a chip. At 32 pixels the lines lie at 9.6, 16 and 22.4, and the square reaches from
// 6.4 to 25.6. The square keeps the same pen for its outline.
void firmwareIcon(QPainter& painter, const QSize& size) {
    const qreal s = size.width();
    painter.setPen(QPen(QColor("#9fd39f"), s / 16));
    for (int i = 0; i < 3; ++i) {
        const qreal at = s * (0.3 + 0.2 * i);
        painter.drawLine(QPointF(at, s * 0.05), QPointF(at, s * 0.95));
        painter.drawLine(QPointF(s * 0.05, at), QPointF(s * 0.95, at));
    }
    painter.setBrush(QColor("#2b3b2b"));
    painter.drawRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
}

// The flag swaps the heights of base and tip: at 16 pixels the down arrow has its base at 4.8 and
// its tip at 12, the up arrow its base at 11.2 and its tip at 4.
Painter arrow(bool down) {
    return [down](QPainter& painter, const QSize& size) {
        const qreal s = size.width();
        QPainterPath path;
        path.moveTo(s * 0.15, down ? s * 0.3 : s * 0.7);
        path.lineTo(s * 0.85, down ? s * 0.3 : s * 0.7);
        path.lineTo(s * 0.5, down ? s * 0.75 : s * 0.25);
        path.closeSubpath();
        painter.fillPath(path, QColor("#cccccc"));
    };
}

void readyToRock(QPainter& painter, const QSize& size) {
    label(painter, QRect(QPoint(0, 0), size), "READY TO ROCK", size.height() / 2, QColor("#7fd17f"), true);
}

bool write(const Picture& picture, const QDir& folder) {
    QImage image(picture.size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this fill the parts left undrawn would show
    // garbage instead of being transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    picture.paint(painter, picture.size);
    // Drawing has to be finished before the image is saved.
    painter.end();
    return image.save(folder.filePath(picture.file), "PNG");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen_updater_images <supported_devices.json> <out folder> <qrc file>\n");
        return 2;
    }
    // Qt's font handling needs the application object, so it has to exist before any text is
    // drawn.
    QGuiApplication application(argc, argv);
    QFile table(QString::fromLocal8Bit(argv[1]));
    if (!table.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "gen_updater_images: cannot read %s\n", argv[1]);
        return 1;
    }
    // Each step of this chain gives an empty value when its input is wrong, so broken JSON, a
    // missing "devices" key and an empty list all end in the one check below.
    const QJsonArray devices = QJsonDocument::fromJson(table.readAll()).object().value("devices").toArray();
    if (devices.isEmpty()) {
        std::fprintf(stderr, "gen_updater_images: no devices in %s\n", argv[1]);
        return 1;
    }

    QList<Picture> pictures;
    QSet<QString> seen;
    // The first use of a file name wins. Devices that share a picture get one drawing, labelled
    // with the first device's name, and the resource file lists each alias once. An empty name, as
    // from a device entry without that key, is skipped.
    auto add = [&](const QString& file, QSize size, Painter paint) {
        if (!file.isEmpty() && !seen.contains(file)) {
            seen.insert(file);
            pictures.append({file, size, std::move(paint)});
        }
    };
    for (const QJsonValue& value : devices) {
        const QJsonObject device = value.toObject();
        QString name = device.value("name").toString();
        // The table's "Default" entry is labelled as the absence of a device.
        if (name == "Default") {
            name = "No device";
        }
        add(device.value("logo").toString(), QSize(240, 60), logo(name));
        add(device.value("image").toString(), QSize(280, 280), deviceRender(name));
        add(device.value("smallImage").toString(), QSize(80, 80), deviceRender(name));
    }
    add("bg-login-page.png", QSize(822, 300), loginBackground);
    add("icon-firmware.png", QSize(32, 32), firmwareIcon);
    add("btn-more.png", QSize(16, 16), arrow(true));
    add("btn-less.png", QSize(16, 16), arrow(false));
    add("readytorock.png", QSize(400, 100), readyToRock);

    QDir folder(QString::fromLocal8Bit(argv[2]));
    // Creates the folder itself along with missing parents, and also succeeds when it already
    // exists.
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "gen_updater_images: cannot make %s\n", argv[2]);
        return 1;
    }
    QFile qrc(QString::fromLocal8Bit(argv[3]));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "gen_updater_images: cannot write %s\n", argv[3]);
        return 1;
    }
    QTextStream out(&qrc);
    out << "<RCC>\n    <qresource prefix=\"/images\">\n";
    for (const Picture& picture : pictures) {
        // The picture is saved before its entry is written, so the list never names one that
        // failed.
        if (!write(picture, folder)) {
            std::fprintf(stderr, "gen_updater_images: cannot write %s\n", qPrintable(picture.file));
            return 1;
        }
        // The alias is the bare file name, so the program finds the picture under /images whatever
        // output folder was used.
        out << "        <file alias=\"" << picture.file << "\">" << folder.filePath(picture.file)
            << "</file>\n";
    }
    out << "    </qresource>\n</RCC>\n";
    return 0;
}
