// Draws the application's icon set (a screen with a record dot) into app-config/icons/.
// Run by hand when the artwork changes; the PNG and ICO files it writes are committed.
//   zelvio_draw_icons <output folder>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <vector>

namespace {

QImage draw_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    // Rounded tile in the theme's deep blue, lighter towards the top.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.2 * s, 0.2 * s);
    QLinearGradient back(0, 0, 0, s);
    back.setColorAt(0, QColor(0x1d, 0x4e, 0x89));
    back.setColorAt(1, QColor(0x0a, 0x16, 0x26));
    p.fillPath(tile, back);

    // The screen: a light frame with a small stand.
    QPen frame(QColor(0xe0, 0xe0, 0xe0));
    frame.setWidthF(qMax(1.0, 0.06 * s));
    frame.setJoinStyle(Qt::RoundJoin);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.18 * s, 0.22 * s, 0.64 * s, 0.44 * s), 0.05 * s, 0.05 * s);
    p.drawLine(QPointF(0.38 * s, 0.78 * s), QPointF(0.62 * s, 0.78 * s));

    // The record dot in the middle of the screen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe9, 0x45, 0x60));
    const qreal r = 0.12 * s;
    p.drawEllipse(QPointF(0.5 * s, 0.44 * s), r, r);
    p.end();
    return image;
}

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void put_u16(QByteArray& out, unsigned v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put_u32(QByteArray& out, unsigned v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// An ICO container whose images are stored as PNG streams (allowed since Windows Vista).
QByteArray ico_bytes(const std::vector<int>& sizes) {
    std::vector<QByteArray> images;
    for (int size : sizes) images.push_back(png_bytes(draw_icon(size)));
    QByteArray out;
    put_u16(out, 0);  // reserved
    put_u16(out, 1);  // type: icon
    put_u16(out, unsigned(sizes.size()));
    unsigned offset = 6 + 16 * unsigned(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int size = sizes[i];
        out.append(char(size >= 256 ? 0 : size));  // 0 stands for 256
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));  // no palette
        out.append(char(0));  // reserved
        put_u16(out, 1);      // colour planes
        put_u16(out, 32);     // bits per pixel
        put_u32(out, unsigned(images[i].size()));
        put_u32(out, offset);
        offset += unsigned(images[i].size());
    }
    for (const auto& image : images) out.append(image);
    return out;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    return file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelvio_draw_icons <output folder>\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(".");
    bool ok = true;
    ok &= write_file(out.filePath("32x32.png"), png_bytes(draw_icon(32)));
    ok &= write_file(out.filePath("128x128.png"), png_bytes(draw_icon(128)));
    ok &= write_file(out.filePath("128x128@2x.png"), png_bytes(draw_icon(256)));
    ok &= write_file(out.filePath("icon.png"), png_bytes(draw_icon(512)));
    ok &= write_file(out.filePath("icon.ico"), ico_bytes({16, 24, 32, 48, 64, 256}));
    // The About tab's picture: 512 px, 8-bit RGB without alpha, on the page background.
    QImage rgb(512, 512, QImage::Format_RGB888);
    rgb.fill(QColor(0x0a, 0x16, 0x26));
    {
        QPainter p(&rgb);
        p.drawImage(0, 0, draw_icon(512));
    }
    ok &= write_file(out.filePath("app-icon.png"), png_bytes(rgb));
    if (!ok) {
        std::fprintf(stderr, "could not write the icons\n");
        return 1;
    }
    return 0;
}
