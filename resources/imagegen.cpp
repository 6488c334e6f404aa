// Draws the program's pictures from images.txt into a directory.
// Usage: imagegen <images.txt> <output dir>

#include <cstdio>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>

namespace {

void drawPicture(QImage &image, const QColor &colour, const QString &symbol)
{
    const int w = image.width();
    const int h = image.height();
    // A transparent fill leaves the corners outside the rounded rectangle clear.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, colour.lighter(140));
    gradient.setColorAt(1, colour.darker(120));
    // The outline scales with width: 64 px gives 2 px, and below that 1 px.
    p.setPen(QPen(colour.darker(160), qMax(1, w / 32)));
    p.setBrush(gradient);
    // The corner radius is a fifth of the shorter side: 48 by 32 gives 6.4.
    const qreal radius = qMin(w, h) / 5.0;
    // The half-pixel inset keeps the outline inside the image.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0), radius, radius);
    if (w > 200) {
        // Backgrounds: a light grid.
        p.setPen(QPen(colour.darker(115), 1));
        for (int x = 0; x < w; x += 32)
            p.drawLine(x, 0, x, h);
        for (int y = 0; y < h; y += 32)
            p.drawLine(0, y, w, y);
    }
    if (!symbol.isEmpty()) {
        QFont font;
        font.setBold(true);
        // For 48 by 48 with "OK": min(28, 480 / 12 = 40) gives 28 px; the size never goes below 6.
        font.setPixelSize(qMax(6, qMin(h * 6 / 10, w * 10 / (6 * qMax(1, int(symbol.size()))))));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, symbol);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The offscreen platform is set before QGuiApplication is built, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: imagegen <images.txt> <output dir>\n");
        return 2;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "imagegen: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    QTextStream in(&list);
    int failures = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The fields are name|width|height|colour|symbol; a line with fewer than five is skipped
        // and extra fields are ignored.
        const QStringList f = line.split(QLatin1Char('|'));
        if (f.size() < 5)
            continue;
        // toInt() gives 0 for a width or height that is not a number.
        QImage image(f[1].toInt(), f[2].toInt(), QImage::Format_ARGB32_Premultiplied);
        drawPicture(image, QColor(f[3]), f[4]);
        const QString file = outDir + QLatin1Char('/') + f[0];
        // JPEG holds no alpha, so the image is turned into RGB32 first.
        if (file.endsWith(QLatin1String(".jpg")))
            image = image.convertToFormat(QImage::Format_RGB32);
        if (!image.save(file)) {
            std::fprintf(stderr, "imagegen: cannot write %s\n", qPrintable(file));
            ++failures;
        }
    }
    // The exit code is 1 if any picture could not be written.
    return failures ? 1 : 0;
}
