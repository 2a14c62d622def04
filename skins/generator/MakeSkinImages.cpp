// Draws the skin images that the program's windows name, with QPainter, into
// a skins folder. The images are simple shapes in a few flat colours; run
// this again after a change and commit its output:
//
//   cmake --build build --target tavlo_skin_images
//   QT_QPA_PLATFORM=offscreen build/skins/tavlo_skin_images skins
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

const QColor kBlue(0x2f, 0x6f, 0xb5);
const QColor kLightBlue(0x5a, 0x9b, 0xe0);
const QColor kGreen(0x2e, 0x9d, 0x5b);
const QColor kRed(0xd9, 0x45, 0x3f);
const QColor kGrey(0x8a, 0x94, 0xa0);
const QColor kLine(0xd6, 0xdd, 0xe5);
const QColor kFolder(0xf0, 0xb4, 0x3c);
const QColor kFolderDark(0xd8, 0x98, 0x22);

QString g_root;
int g_written = 0;

void Save(const QString& relative, QSize size, const std::function<void(QPainter&)>& draw) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        draw(p);
    }
    QString path = g_root + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return;
    }
    ++g_written;
}

void Arrow(QPainter& p, QRectF r, bool down, QColor color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    double cx = r.center().x();
    QPainterPath path;
    if (down) {
        path.moveTo(cx - 1.5, r.top());
        path.lineTo(cx + 1.5, r.top());
        path.lineTo(cx + 1.5, r.top() + r.height() * 0.5);
        path.lineTo(r.right(), r.top() + r.height() * 0.5);
        path.lineTo(cx, r.bottom());
        path.lineTo(r.left(), r.top() + r.height() * 0.5);
        path.lineTo(cx - 1.5, r.top() + r.height() * 0.5);
    } else {
        path.moveTo(cx - 1.5, r.bottom());
        path.lineTo(cx + 1.5, r.bottom());
        path.lineTo(cx + 1.5, r.top() + r.height() * 0.5);
        path.lineTo(r.right(), r.top() + r.height() * 0.5);
        path.lineTo(cx, r.top());
        path.lineTo(r.left(), r.top() + r.height() * 0.5);
        path.lineTo(cx - 1.5, r.top() + r.height() * 0.5);
    }
    path.closeSubpath();
    p.drawPath(path);
}

void Folder(QPainter& p, QRectF r) {
    p.setPen(Qt::NoPen);
    p.setBrush(kFolderDark);
    QPainterPath tab;
    tab.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.45, r.height() * 0.3), 1, 1);
    p.drawPath(tab);
    p.setBrush(kFolder);
    p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.18, r.width(), r.height() * 0.82), 1.5, 1.5);
}

void Page(QPainter& p, QRectF r) {
    double fold = r.width() * 0.35;
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(kGrey, 1));
    p.setBrush(Qt::white);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

void Cloud(QPainter& p, QRectF r, QColor color) {
    QPainterPath path;
    double w = r.width(), h = r.height();
    path.addEllipse(QRectF(r.left() + w * 0.05, r.top() + h * 0.45, w * 0.35, h * 0.4));
    path.addEllipse(QRectF(r.left() + w * 0.22, r.top() + h * 0.2, w * 0.42, h * 0.55));
    path.addEllipse(QRectF(r.left() + w * 0.5, r.top() + h * 0.35, w * 0.42, h * 0.5));
    path.addRect(QRectF(r.left() + w * 0.22, r.top() + h * 0.6, w * 0.52, h * 0.25));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path.simplified());
}

void Triangle(QPainter& p, QPointF a, QPointF b, QPointF c, QColor color) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

void MakeAll() {
    // Progress bar: a light trough and a blue fill, both with rounded ends.
    Save("skinsAll/progress_back.png", {130, 13}, [](QPainter& p) {
        p.setPen(QPen(kLine, 1));
        p.setBrush(QColor(0xee, 0xf1, 0xf5));
        p.drawRoundedRect(QRectF(0.5, 0.5, 129, 12), 5, 5);
    });
    Save("skinsAll/progress_fore.png", {130, 13}, [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 13);
        g.setColorAt(0, kLightBlue);
        g.setColorAt(1, kBlue);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0, 0, 130, 13), 5.5, 5.5);
    });
    // A list row: white with a thin line at the bottom.
    Save("skinsAll/list_item.png", {510, 61}, [](QPainter& p) {
        p.fillRect(QRect(0, 0, 510, 61), Qt::white);
        p.fillRect(QRect(0, 60, 510, 1), kLine);
    });
    Save("skinsAll/list_header_sep.png", {1, 61}, [](QPainter& p) { p.fillRect(QRect(0, 8, 1, 45), kLine); });
    // Transfer state icons, 13 x 13.
    Save("skinsAll/taskDownLoading.png", {13, 13},
         [](QPainter& p) { Arrow(p, QRectF(1.5, 0.5, 10, 12), true, kBlue); });
    Save("skinsAll/taskUploading.png", {13, 13},
         [](QPainter& p) { Arrow(p, QRectF(1.5, 0.5, 10, 12), false, kGreen); });
    Save("skinsAll/taskCompleted.png", {13, 13}, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QList<QPointF>{{3.5, 6.8}, {5.6, 8.8}, {9.5, 4.3}});
    });
    Save("skinsAll/taskError.png", {13, 13}, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.3, 4.3), QPointF(8.7, 8.7));
        p.drawLine(QPointF(8.7, 4.3), QPointF(4.3, 8.7));
    });
    // Menu icons: start and pause, 16 x 16.
    Save("skinsAll/menu-itemStart.png", {16, 16}, [](QPainter& p) {
        Triangle(p, {4.5, 2.5}, {13.5, 8}, {4.5, 13.5}, kGreen);
    });
    Save("skinsAll/menu-itemPause.png", {16, 16}, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(3.5, 2.5, 3.2, 11), 1, 1);
        p.drawRoundedRect(QRectF(9.3, 2.5, 3.2, 11), 1, 1);
    });
    // Folder tree: expander (two 16 x 16 parts: collapsed, expanded), the
    // top rows' background, the selected row and the folder mark.
    Save("skinsAll/tree_expand.png", {32, 16}, [](QPainter& p) {
        Triangle(p, {6, 4}, {11, 8}, {6, 12}, kGrey);
        Triangle(p, {20, 6}, {28, 6}, {24, 11}, kGrey);
    });
    Save("skinsAll/tree_top.png", {20, 33}, [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 33);
        g.setColorAt(0, QColor(0xf6, 0xf8, 0xfb));
        g.setColorAt(1, QColor(0xe9, 0xee, 0xf4));
        p.fillRect(QRect(0, 0, 20, 33), g);
        p.fillRect(QRect(0, 32, 20, 1), kLine);
    });
    Save("skinsAll/tree_select.png", {20, 27}, [](QPainter& p) {
        p.fillRect(QRect(0, 0, 20, 27), QColor(0xd5, 0xe6, 0xfa));
        p.fillRect(QRect(0, 0, 3, 27), kBlue);
    });
    Save("skinsAll/nodeHead.png", {16, 16}, [](QPainter& p) { Folder(p, QRectF(1, 2.5, 14, 11)); });
    // Cloud-backup list icons.
    Save("images/fold.png", {16, 16}, [](QPainter& p) { Folder(p, QRectF(1, 2.5, 14, 11)); });
    Save("images/iconunknow.png", {16, 16}, [](QPainter& p) { Page(p, QRectF(2.5, 0.5, 11, 15)); });
    // Main window: the caption's logo and menu button, the tab icons (an
    // 80 x 62 option with its icon above the text) and the account picture.
    Save("skinsAll/mainLogo.png", {28, 28}, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(1, 1, 26, 26), 6, 6);
        Cloud(p, QRectF(4, 5, 20, 17), kBlue);
    });
    Save("skinsAll/mainMenu.png", {34, 30}, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(11, 9.5 + i * 4.5, 12, 2), 1, 1);
    });
    auto tab = [](const QString& name, const std::function<void(QPainter&, QRectF)>& icon) {
        Save("skinsAll/" + name, {80, 62}, [&](QPainter& p) { icon(p, QRectF(28, 8, 24, 24)); });
    };
    tab("tabHome.png", [](QPainter& p, QRectF r) {
        QPainterPath roof;
        roof.moveTo(r.left() + 1, r.top() + 11);
        roof.lineTo(r.center().x(), r.top() + 1);
        roof.lineTo(r.right() - 1, r.top() + 11);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roof);
        p.drawRect(QRectF(r.left() + 5, r.top() + 11, r.width() - 10, r.height() - 13));
    });
    tab("tabBackup.png", [](QPainter& p, QRectF r) {
        Cloud(p, r.adjusted(-2, 0, 2, 0), Qt::white);
        Arrow(p, QRectF(r.center().x() - 4, r.top() + 9, 8, 12), false, kBlue);
    });
    tab("tabTask.png", [](QPainter& p, QRectF r) {
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            const double y = r.top() + 5 + i * 7;
            p.drawPoint(QPointF(r.left() + 3, y));
            p.drawLine(QPointF(r.left() + 8, y), QPointF(r.right() - 1, y));
        }
    });
    tab("tabFolder.png", [](QPainter& p, QRectF r) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(r.left(), r.top() + 3, 10, 5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(r.left(), r.top() + 6, r.width(), r.height() - 8), 2, 2);
    });
    tab("tabHelp.png", [](QPainter& p, QRectF r) {
        p.setPen(QPen(Qt::white, 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
        QFont f;
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, "?");
    });
    tab("tabWeb.png", [](QPainter& p, QRectF r) {
        QRectF c = r.adjusted(1.5, 1.5, -1.5, -1.5);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c);
        p.drawEllipse(c.adjusted(c.width() * 0.28, 0, -c.width() * 0.28, 0));
        p.drawLine(QPointF(c.left(), c.center().y()), QPointF(c.right(), c.center().y()));
    });
    Save("skinsAll/mainAvatar.png", {72, 72}, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kLightBlue);
        p.drawEllipse(QRectF(0.5, 0.5, 71, 71));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(24, 13, 24, 24));
        QPainterPath body;
        body.addEllipse(QRectF(12, 42, 48, 40));
        QPainterPath disc;
        disc.addEllipse(QRectF(0.5, 0.5, 71, 71));
        p.drawPath(body.intersected(disc));
    });
    // The program's icon (resource 203) and the unlink dialog's (128).
    for (const char* id : {"203", "128"}) {
        Save(QString("icons/%1.png").arg(id), {64, 64}, [](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
            Cloud(p, QRectF(8, 10, 48, 40), Qt::white);
            Arrow(p, QRectF(26, 26, 12, 18), false, kBlue);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SKINS-FOLDER\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    MakeAll();
    std::printf("%d images written below %s\n", g_written, argv[1]);
    return 0;
}
