// Makes vesk_client.exe's icon from the product's mark: the logo scaled to the nine sizes Windows picks
// from (16 to 256 pixels), each stored as a PNG image in one .ico file. The icon is committed; run this
// again after the logo changes:
//
//   build/linux/bin/vesk-make-icon assets/vadevizedev.png runner/win32/resources/app_icon.ico
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QSaveFile>
#include <QtEndian>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

void putU16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

QByteArray png(const QImage& logo, int size) {
    const QImage scaled = logo.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scaled.save(&buffer, "PNG");
    return bytes;
}

// ICONDIR, one ICONDIRENTRY per image (a width or height of 256 is written as 0), then the images.
QByteArray icon(const QImage& logo) {
    QList<QByteArray> images;
    for (int size : kSizes)
        images.append(png(logo, size));

    QByteArray out;
    putU16(out, 0);
    putU16(out, 1);
    putU16(out, static_cast<quint16>(images.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int size = kSizes[i];
        out.append(char(size == 256 ? 0 : size));
        out.append(char(size == 256 ? 0 : size));
        out.append(char(0)); // no palette
        out.append(char(0));
        putU16(out, 1);  // colour planes
        putU16(out, 32); // bits per pixel
        putU32(out, static_cast<quint32>(images[i].size()));
        putU32(out, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& image : images)
        out.append(image);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <logo.png> <output.ico>\n", argv[0]);
        return 2;
    }
    const QImage logo(QString::fromLocal8Bit(argv[1]));
    if (logo.isNull()) {
        std::fprintf(stderr, "could not read the picture %s\n", argv[1]);
        return 1;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(icon(logo)) < 0 || !file.commit()) {
        std::fprintf(stderr, "could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
