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
#include <QPolygonF>
#include <cstdio>
#include <functional>

namespace {

// Shared palette: kBlue fills bands and main buttons, kLine draws thin frames and dividers, and
// kFolder with kFolderDark give a folder's body and tab.
const QColor kBlue(0x2f, 0x6f, 0xb5);
const QColor kLightBlue(0x5a, 0x9b, 0xe0);
const QColor kGreen(0x2e, 0x9d, 0x5b);
const QColor kRed(0xd9, 0x45, 0x3f);
const QColor kGrey(0x8a, 0x94, 0xa0);
const QColor kLine(0xd6, 0xdd, 0xe5);
const QColor kFolder(0xf0, 0xb4, 0x3c);
const QColor kFolderDark(0xd8, 0x98, 0x22);

// Set once by main from the command line before MakeAll runs; every Save path is joined onto it.
QString g_root;
// Counts only images that were written; a failed write is reported and not counted, so the final
// total can be lower than the number of Save calls.
int g_written = 0;

// Paints into a transparent image of the given size, then writes it as PNG to g_root/relative,
// creating missing folders first. For example, root "skins" and "backup/Close.png" give
// skins/backup/Close.png, and mkpath creates skins/backup.
void Save(const QString& relative, QSize size, const std::function<void(QPainter&)>& draw) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        draw(p);
    }
    QString path = g_root + "/" + relative;
    // QFileInfo(path).path() is the folder part of the path; mkpath also succeeds when that folder
    // already exists.
    QDir().mkpath(QFileInfo(path).path());
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return;
    }
    ++g_written;
}

// Fills an arrow in r. A 3-pixel shaft, centred, runs from the tail edge to half height, and a
// head as wide as r runs from there to the tip edge. For taskDownLoading's rect (1.5, 0.5, 10,
// 12): cx = 6.5 and mid = 6.5, the shaft spans x 5 to 8, and the head meets at (6.5, 12.5).
void Arrow(QPainter& p, QRectF r, bool down, QColor color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double cx = r.center().x();
    const double mid = r.top() + r.height() * 0.5;
    // The shaft leaves the tail edge; the head points at the opposite one.
    const double tail = down ? r.top() : r.bottom();
    const double tip = down ? r.bottom() : r.top();
    // The outline is traced once, shaft then head, so one fill covers both.
    QPainterPath path;
    path.moveTo(cx - 1.5, tail);
    path.lineTo(cx + 1.5, tail);
    path.lineTo(cx + 1.5, mid);
    path.lineTo(r.right(), mid);
    path.lineTo(cx, tip);
    path.lineTo(r.left(), mid);
    path.lineTo(cx - 1.5, mid);
    path.closeSubpath();
    p.drawPath(path);
}

// The darker tab (45% wide, 30% high) is drawn first at the top left. The body is then drawn from
// 18% down, so it hides the tab's lower part. For r 14 x 11 the tab is 6.3 x 3.3 and the body
// starts 1.98 down.
void Folder(QPainter& p, QRectF r) {
    p.setPen(Qt::NoPen);
    p.setBrush(kFolderDark);
    QPainterPath tab;
    tab.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.45, r.height() * 0.3), 1, 1);
    p.drawPath(tab);
    p.setBrush(kFolder);
    p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.18, r.width(), r.height() * 0.82), 1.5, 1.5);
}

// A white page with its top-right corner cut off. fold is 35% of the width (3.85 for an 11-wide
// page), and the two lines draw the edges of the turned corner.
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

// Three overlapping ellipses plus a rectangle that fills the gap between their bottoms. All are
// fractions of r, so the cloud scales with it.
void Cloud(QPainter& p, QRectF r, QColor color) {
    QPainterPath path;
    double w = r.width(), h = r.height();
    path.addEllipse(QRectF(r.left() + w * 0.05, r.top() + h * 0.45, w * 0.35, h * 0.4));
    path.addEllipse(QRectF(r.left() + w * 0.22, r.top() + h * 0.2, w * 0.42, h * 0.55));
    path.addEllipse(QRectF(r.left() + w * 0.5, r.top() + h * 0.35, w * 0.42, h * 0.5));
    path.addRect(QRectF(r.left() + w * 0.22, r.top() + h * 0.6, w * 0.52, h * 0.25));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // With the default odd-even rule the overlaps would become holes. Under the winding rule they
    // stay filled, and simplified() merges the pieces into one outline.
    path.setFillRule(Qt::WindingFill);
    p.drawPath(path.simplified());
}

// Fills the triangle a-b-c with no outline.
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

// The backup home dialog: its background (a title band, a light body), and
// image buttons in two frames side by side (normal, then highlighted).
void BackupBackground(QPainter& p, const QString& title) {
    // The body colour covers the whole 673 x 534 first, then the 32-high band is painted over its
    // top.
    p.fillRect(QRect(0, 0, 673, 534), QColor(0xf5, 0xf6, 0xf6));
    p.fillRect(QRect(0, 0, 673, 32), kBlue);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    // The title starts 12 pixels in and is centred vertically in the 32-high band.
    p.drawText(QRect(12, 0, 400, 32), Qt::AlignVCenter | Qt::AlignLeft, title);
    p.setPen(QPen(kLine, 1));
    p.setBrush(Qt::NoBrush);
    // Half-pixel offsets put 1-pixel lines on pixel centres so they stay sharp under antialiasing.
    // The size 672 x 533 lands the right and bottom edges on the last column and row.
    p.drawRect(QRectF(0.5, 0.5, 672, 533));
    // A divider across the body at y 150.5, stopping 2 pixels short of each side.
    p.drawLine(QPointF(2, 150.5), QPointF(671, 150.5));
}

// An outline glyph in r drawn with a 2.2 round pen. kind selects it in the order of the names in
// MakeBackupImages, and any value above 2 gives the film frame.
void KindGlyph(QPainter& p, QRectF r, int kind, QColor c) {
    p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0:  // a page with lines
        p.drawRect(r.adjusted(6, 0, -6, 0));
        // Lines at i * height / 4.5 below the top; for the 36-high glyph box they fall at 8, 16
        // and 24.
        for (int i = 1; i <= 3; ++i)
            p.drawLine(QPointF(r.left() + 11, r.top() + i * r.height() / 4.5),
                       QPointF(r.right() - 11, r.top() + i * r.height() / 4.5));
        break;
    case 1:  // a picture: frame, sun and a hill
        p.drawRect(r.adjusted(0, 4, 0, -4));
        p.drawEllipse(QRectF(r.left() + 6, r.top() + 9, 7, 7));
        p.drawPolyline(QList<QPointF>{{r.left() + 2, r.bottom() - 7}, {r.center().x() - 2, r.center().y()},
                                      {r.right() - 2, r.bottom() - 7}});
        break;
    case 2:  // a note
        p.drawLine(QPointF(r.center().x() + 4, r.top() + 2), QPointF(r.center().x() + 4, r.bottom() - 8));
        p.drawLine(QPointF(r.center().x() + 4, r.top() + 2), QPointF(r.right() - 2, r.top() + 8));
        // The brush is set only now, so the stem and flag stay lines and only the note head is
        // solid.
        p.setBrush(c);
        p.drawEllipse(QRectF(r.center().x() - 6, r.bottom() - 13, 10, 8));
        break;
    default:  // a film frame with a play mark
        p.drawRoundedRect(r.adjusted(0, 5, 0, -5), 3, 3);
        // The pen goes off so the play mark is a plain filled triangle inside the outlined frame.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPolygon(QPolygonF(QList<QPointF>{{r.center().x() - 4, r.center().y() - 6},
                                               {r.center().x() + 6, r.center().y()},
                                               {r.center().x() - 4, r.center().y() + 6}}));
        break;
    }
}

void MakeBackupImages() {
    // The two backgrounds differ only in their title text.
    Save("backup/backupMain.png", {673, 534}, [](QPainter& p) { BackupBackground(p, "备份策略"); });
    Save("backup/backupMainModi.png", {673, 534}, [](QPainter& p) { BackupBackground(p, "编辑备份策略"); });
    const char* names[] = {"backupDocument", "backupPhoto", "backupMusic", "backupVideo"};
    const char* texts[] = {"文档备份", "照片备份", "音乐备份", "视频备份"};
    for (int kind = 0; kind < 4; ++kind) {
        const QString text = QString::fromUtf8(texts[kind]);
        // Each image is 294 wide: two 147-wide halves, frame 0 normal on the left and frame 1
        // highlighted on the right.
        Save(QString("backup/%1.png").arg(names[kind]), {294, 88}, [kind, text](QPainter& p) {
            for (int frame = 0; frame < 2; ++frame) {
                // A 144 x 85 box inset 1.5 in its half, so frame 1's box starts at 148.5.
                const QRectF box(frame * 147 + 1.5, 1.5, 144, 85);
                const bool lit = frame == 1;
                p.setPen(QPen(lit ? kBlue : kLine, lit ? 2 : 1));
                p.setBrush(lit ? QColor(0xe4, 0xee, 0xf9) : QColor(Qt::white));
                p.drawRoundedRect(box, 6, 6);
                // The 34-wide glyph box starts 55 into the 144-wide box, so its middle (55 + 17 =
                // 72) is the box's middle.
                KindGlyph(p, QRectF(box.left() + 55, 12, 34, 36), kind, lit ? kBlue : kGrey);
                p.setPen(lit ? kBlue : QColor(0x33, 0x47, 0x5b));
                QFont f = p.font();
                f.setPixelSize(13);
                // Only the highlighted frame's caption is bold.
                f.setBold(lit);
                p.setFont(f);
                p.drawText(QRectF(box.left(), 54, box.width(), 24), Qt::AlignCenter, text);
            }
        });
    }
    // Minimise and close: white marks on the title band, lit on hover.
    Save("backup/Minimize.png", {58, 28}, [](QPainter& p) {
        // Two 29-wide frames. The hover fill goes down before frame 1's mark, so the mark lies on
        // top of it.
        for (int frame = 0; frame < 2; ++frame) {
            if (frame == 1) p.fillRect(QRect(29, 0, 29, 28), QColor(0x3c, 0x7f, 0xc8));
            // An 11 x 2 bar starting 9 into each frame: at x 9 and x 38.
            p.fillRect(QRectF(frame * 29 + 9, 15, 11, 2), Qt::white);
        }
    });
    Save("backup/Close.png", {58, 28}, [](QPainter& p) {
        for (int frame = 0; frame < 2; ++frame) {
            if (frame == 1) p.fillRect(QRect(29, 0, 29, 28), kRed);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            // x is the cross's left edge: 9.5 in frame 0 and 38.5 in frame 1. Each stroke spans 10
            // by 10 from y 8.5.
            const double x = frame * 29 + 9.5;
            p.drawLine(QPointF(x, 8.5), QPointF(x + 10, 18.5));
            p.drawLine(QPointF(x + 10, 8.5), QPointF(x, 18.5));
        }
    });
}

// A button face: a rounded rectangle, filled, with an optional frame.
void ButtonFace(QPainter& p, QSize size, QColor fill, QColor frame) {
    // An invalid colour, the QColor() callers pass, means no outline.
    p.setPen(frame.isValid() ? QPen(frame, 1) : QPen(Qt::NoPen));
    p.setBrush(fill);
    // Inset by half a pixel and shrunk by 1 in each axis, so a 1-pixel frame falls wholly inside
    // the image.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
}

// Caption buttons for a blue band, 28 x 24: minimise and close, each plain
// and with the mouse over it.
void CaptionButtons(const QString& folder, const QString& minNormal, const QString& minOver,
                    const QString& closeNormal, const QString& closeOver) {
    // With the mouse over it, a translucent white plate (alpha 56 of 255) goes behind the bar.
    auto minimise = [](QPainter& p, bool over) {
        if (over) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 56));
            p.drawRoundedRect(QRectF(1, 1, 26, 22), 3, 3);
        }
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 12.5), QPointF(19, 12.5));
    };
    // With the mouse over it, a solid red plate goes behind the cross.
    auto close = [](QPainter& p, bool over) {
        if (over) {
            p.setPen(Qt::NoPen);
            p.setBrush(kRed);
            p.drawRoundedRect(QRectF(1, 1, 26, 22), 3, 3);
        }
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.5, 7.5), QPointF(18.5, 16.5));
        p.drawLine(QPointF(18.5, 7.5), QPointF(9.5, 16.5));
    };
    // Capturing by reference works because Save calls draw before returning, while minimise and
    // close still exist.
    Save(folder + minNormal, {28, 24}, [&](QPainter& p) { minimise(p, false); });
    Save(folder + minOver, {28, 24}, [&](QPainter& p) { minimise(p, true); });
    Save(folder + closeNormal, {28, 24}, [&](QPainter& p) { close(p, false); });
    Save(folder + closeOver, {28, 24}, [&](QPainter& p) { close(p, true); });
}

// The program's mark: a white tile with a blue cloud and an upward arrow.
void Mark(QPainter& p, QRectF r) {
    // Corner radius is 22% of the width, about 11.4 for the login dialog's 52-pixel mark.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
    const double w = r.width(), h = r.height();
    Cloud(p, QRectF(r.left() + w * 0.12, r.top() + h * 0.16, w * 0.76, h * 0.64), kBlue);
    // The arrow is centred, 18% wide, starts 42% down and points up. It is white, so it shows as a
    // cut through the blue cloud.
    Arrow(p, QRectF(r.center().x() - w * 0.09, r.top() + h * 0.42, w * 0.18, h * 0.3), false, Qt::white);
}

// The login dialog, 498 x 287: a blue band with the mark over a white body,
// check box images, and faces for its buttons.
void MakeLoginImages() {
    // Drawn in layers, each over the last: white body, band gradient, faint clouds, mark, then the
    // outer frame.
    Save("login/bk.png", {498, 287}, [](QPainter& p) {
        p.fillRect(QRect(0, 0, 498, 287), Qt::white);
        // The gradient runs down the band's 100 pixels, from the lighter blue at the top to kBlue.
        QLinearGradient band(0, 0, 0, 100);
        band.setColorAt(0, QColor(0x3b, 0x80, 0xc9));
        band.setColorAt(1, kBlue);
        p.fillRect(QRect(0, 0, 498, 100), band);
        // Faint clouds drift across the band's right side.
        Cloud(p, QRectF(300, 18, 120, 80), QColor(255, 255, 255, 22));
        Cloud(p, QRectF(380, 48, 90, 60), QColor(255, 255, 255, 16));
        // The 52 square at y 24 is centred in the 100-high band: 24 + 26 = 50.
        Mark(p, QRectF(28, 24, 52, 52));
        p.setPen(QPen(QColor(0x24, 0x58, 0x8f), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0.5, 0.5, 497, 286), 4, 4);
    });
    // on gives a filled blue box with a white check, off a white box with a grey frame. Both are
    // 13 x 13 from 0.5 in a 14 x 14 image.
    auto box = [](QPainter& p, bool on) {
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 2.5, 2.5);
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QList<QPointF>{{3.5, 7.2}, {5.9, 9.6}, {10.5, 4.4}});
        } else {
            p.setPen(QPen(QColor(0x9a, 0xa5, 0xb1), 1));
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 2.5, 2.5);
        }
    };
    // Save-password and auto-login share the same two faces: suffix 1 is checked, 2 unchecked.
    Save("login/savepassword1.png", {14, 14}, [&](QPainter& p) { box(p, true); });
    Save("login/savepassword2.png", {14, 14}, [&](QPainter& p) { box(p, false); });
    Save("login/AutoLogin1.png", {14, 14}, [&](QPainter& p) { box(p, true); });
    Save("login/AutoLogin2.png", {14, 14}, [&](QPainter& p) { box(p, false); });
    Save("login/LoginNormal.png", {110, 32}, [](QPainter& p) { ButtonFace(p, {110, 32}, kBlue, QColor()); });
    Save("login/LoginMove.png", {110, 32},
         [](QPainter& p) { ButtonFace(p, {110, 32}, QColor(0x3c, 0x7f, 0xc8), QColor()); });
    // Cancel and Set get identical faces; only their file names differ.
    for (const char* name : {"Cancel", "Set"}) {
        Save(QString("login/%1Normal.png").arg(name), {72, 32},
             [](QPainter& p) { ButtonFace(p, {72, 32}, Qt::white, QColor(0xc3, 0xcd, 0xd8)); });
        Save(QString("login/%1Move.png").arg(name), {72, 32},
             [](QPainter& p) { ButtonFace(p, {72, 32}, QColor(0xee, 0xf3, 0xf9), QColor(0x9f, 0xb4, 0xcc)); });
    }
    // Each dialog passes its own four file names to the shared caption drawing.
    CaptionButtons("login/", "MinimizeNormal.png", "MinimizeMove.png", "CloseWindowNormal.png", "CloseWindow.png");
}

// The sync-folder chooser, 399 x 250: a blue caption band over a white body,
// and faces for its buttons.
void MakeSetFolderImages() {
    Save("setfolder/bk.png", {399, 250}, [](QPainter& p) {
        p.fillRect(QRect(0, 0, 399, 250), Qt::white);
        // The 22 mark at y 7 sits centred in the 36-high band: 7 + 11 = 18.
        p.fillRect(QRect(0, 0, 399, 36), kBlue);
        Mark(p, QRectF(10, 7, 22, 22));
        p.setPen(QPen(QColor(0x24, 0x58, 0x8f), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0.5, 0.5, 398, 249), 4, 4);
    });
    Save("setfolder/NextNormal.png", {96, 32}, [](QPainter& p) { ButtonFace(p, {96, 32}, kBlue, QColor()); });
    Save("setfolder/NextMove.png", {96, 32},
         [](QPainter& p) { ButtonFace(p, {96, 32}, QColor(0x3c, 0x7f, 0xc8), QColor()); });
    Save("setfolder/ChangeNormal.png", {84, 30},
         [](QPainter& p) { ButtonFace(p, {84, 30}, Qt::white, QColor(0xc3, 0xcd, 0xd8)); });
    Save("setfolder/ChangeMove.png", {84, 30},
         [](QPainter& p) { ButtonFace(p, {84, 30}, QColor(0xee, 0xf3, 0xf9), QColor(0x9f, 0xb4, 0xcc)); });
    CaptionButtons("setfolder/", "MinimizeNormal.png", "MinimizeMove.png", "CloseNormal.png", "CloseMove.png");
}

// The buttons of dialogs built in code, 80 x 28: the blue face of OK and
// the white framed face of cancel and browse, each plain and with the mouse
// over it (the colours of the server-address window's buttons).
void MakeDialogButtonImages() {
    // size is captured by reference. It lives until this function returns, after all four Saves
    // have drawn.
    const QSize size(80, 28);
    Save("dialog/OkNormal.png", size, [&](QPainter& p) { ButtonFace(p, size, kBlue, QColor()); });
    Save("dialog/OkMove.png", size, [&](QPainter& p) { ButtonFace(p, size, QColor(0x3c, 0x7f, 0xc8), QColor()); });
    Save("dialog/CancelNormal.png", size,
         [&](QPainter& p) { ButtonFace(p, size, Qt::white, QColor(0xb8, 0xc4, 0xd2)); });
    Save("dialog/CancelMove.png", size,
         [&](QPainter& p) { ButtonFace(p, size, QColor(0xea, 0xf0, 0xf7), QColor(0x9f, 0xb4, 0xcc)); });
}

void MakeAll() {
    // Progress bar: a light trough and a blue fill, both with rounded ends.
    Save("skinsAll/progress_back.png", {130, 13}, [](QPainter& p) {
        p.setPen(QPen(kLine, 1));
        p.setBrush(QColor(0xee, 0xf1, 0xf5));
        // Radius 5 from a 0.5 inset with a 1-pixel pen, so the trough's outer edge is rounded by
        // about 5.5.
        p.drawRoundedRect(QRectF(0.5, 0.5, 129, 12), 5, 5);
    });
    Save("skinsAll/progress_fore.png", {130, 13}, [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 13);
        g.setColorAt(0, kLightBlue);
        g.setColorAt(1, kBlue);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        // No pen, so no half-pixel inset. Radius 5.5 from 0 matches the trough's outer edge, so
        // the fill can lie over it.
        p.drawRoundedRect(QRectF(0, 0, 130, 13), 5.5, 5.5);
    });
    // A list row: white with a thin line at the bottom.
    Save("skinsAll/list_item.png", {510, 61}, [](QPainter& p) {
        p.fillRect(QRect(0, 0, 510, 61), Qt::white);
        // The divider is the row's last pixel row, y 60 of 61.
        p.fillRect(QRect(0, 60, 510, 1), kLine);
    });
    // A 45-high line in a 61-high strip, leaving 8 pixels clear above and below.
    Save("skinsAll/list_header_sep.png", {1, 61}, [](QPainter& p) { p.fillRect(QRect(0, 8, 1, 45), kLine); });
    // Transfer state icons, 13 x 13.
    Save("skinsAll/taskDownLoading.png", {13, 13},
         [](QPainter& p) { Arrow(p, QRectF(1.5, 0.5, 10, 12), true, kBlue); });
    // The same rect as the downloading icon, pointing up and green.
    Save("skinsAll/taskUploading.png", {13, 13},
         [](QPainter& p) { Arrow(p, QRectF(1.5, 0.5, 10, 12), false, kGreen); });
    Save("skinsAll/taskCompleted.png", {13, 13}, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A check mark inside the 12-pixel green disc, in the same form as the login check box.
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
        // A right-pointing play triangle, centred vertically at y 8.
        Triangle(p, {4.5, 2.5}, {13.5, 8}, {4.5, 13.5}, kGreen);
    });
    Save("skinsAll/menu-itemPause.png", {16, 16}, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        // Two 3.2-wide bars with a 2.6 gap, centred in the 16-pixel square.
        p.drawRoundedRect(QRectF(3.5, 2.5, 3.2, 11), 1, 1);
        p.drawRoundedRect(QRectF(9.3, 2.5, 3.2, 11), 1, 1);
    });
    // Folder tree: expander (two 16 x 16 parts: collapsed, expanded), the
    // top rows' background, the selected row and the folder mark.
    Save("skinsAll/tree_expand.png", {32, 16}, [](QPainter& p) {
        // The left half holds the right-pointing collapsed mark. The right half, 16 further right,
        // holds the downward expanded mark.
        Triangle(p, {6, 4}, {11, 8}, {6, 12}, kGrey);
        Triangle(p, {20, 6}, {28, 6}, {24, 11}, kGrey);
    });
    Save("skinsAll/tree_top.png", {20, 33}, [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 33);
        g.setColorAt(0, QColor(0xf6, 0xf8, 0xfb));
        g.setColorAt(1, QColor(0xe9, 0xee, 0xf4));
        p.fillRect(QRect(0, 0, 20, 33), g);
        // The bottom line is the image's last row, y 32.
        p.fillRect(QRect(0, 32, 20, 1), kLine);
    });
    Save("skinsAll/tree_select.png", {20, 27}, [](QPainter& p) {
        p.fillRect(QRect(0, 0, 20, 27), QColor(0xd5, 0xe6, 0xfa));
        // A 3-pixel blue strip on the left edge marks the selected row.
        p.fillRect(QRect(0, 0, 3, 27), kBlue);
    });
    Save("skinsAll/nodeHead.png", {16, 16}, [](QPainter& p) { Folder(p, QRectF(1, 2.5, 14, 11)); });
    // Cloud-backup list icons.
    Save("images/fold.png", {16, 16}, [](QPainter& p) { Folder(p, QRectF(1, 2.5, 14, 11)); });
    // An 11 x 15 page centred in the 16 x 16 image.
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
        // Three bars 4.5 apart, at y 9.5, 14 and 18.5.
        for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(11, 9.5 + i * 4.5, 12, 2), 1, 1);
    });
    // Every tab icon is a 24 square at (28, 8), centred across the 80-wide image (28 + 12 = 40)
    // with the space below it left clear.
    auto tab = [](const QString& name, const std::function<void(QPainter&, QRectF)>& icon) {
        // name and icon are captured by reference, which holds because Save draws before
        // returning.
        Save("skinsAll/" + name, {80, 62}, [&](QPainter& p) { icon(p, QRectF(28, 8, 24, 24)); });
    };
    tab("tabHome.png", [](QPainter& p, QRectF r) {
        QPainterPath roof;
        // The roof is an open path, so only its two slopes are stroked. The walls start at the
        // eaves, 11 below the top.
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
        // A blue arrow drawn over the white cloud, so it shows as a cut-out.
        Arrow(p, QRectF(r.center().x() - 4, r.top() + 9, 8, 12), false, kBlue);
    });
    tab("tabTask.png", [](QPainter& p, QRectF r) {
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            // Rows at 5, 12 and 19 below the top. drawPoint with a 2.4 round pen makes a dot
            // bullet before each line.
            const double y = r.top() + 5 + i * 7;
            p.drawPoint(QPointF(r.left() + 3, y));
            p.drawLine(QPointF(r.left() + 8, y), QPointF(r.right() - 1, y));
        }
    });
    tab("tabFolder.png", [](QPainter& p, QRectF r) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The tab and the body are both white and overlap between 6 and 8 below the top, so they
        // read as one shape.
        p.drawRoundedRect(QRectF(r.left(), r.top() + 3, 10, 5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(r.left(), r.top() + 6, r.width(), r.height() - 8), 2, 2);
    });
    tab("tabHelp.png", [](QPainter& p, QRectF r) {
        p.setPen(QPen(Qt::white, 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
        // A fresh default QFont rather than the painter's current one.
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
        // The inner ellipse is narrowed by 28% of the width on each side to draw the meridians.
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
        // The shoulder ellipse reaches y 82, past the 72-high image. Cutting it to the disc keeps
        // it inside the circle.
        p.drawPath(body.intersected(disc));
    });
    // The program's icon (resource 203) and the unlink dialog's (128).
    for (const char* id : {"203", "128"}) {
        // Both resource ids get the identical image.
        Save(QString("icons/%1.png").arg(id), {64, 64}, [](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
            Cloud(p, QRectF(8, 10, 48, 40), Qt::white);
            Arrow(p, QRectF(26, 26, 12, 18), false, kBlue);
        });
    }
    // Each of these writes its own folder.
    MakeBackupImages();
    MakeLoginImages();
    MakeSetFolderImages();
    MakeDialogButtonImages();
}

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before QPainter draws text, since fonts need it.
    QGuiApplication app(argc, argv);
    // Exactly one argument, the skins folder, is required; misuse exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SKINS-FOLDER\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    MakeAll();
    // g_written counts only the images that were saved.
    std::printf("%d images written below %s\n", g_written, argv[1]);
    return 0;
}
