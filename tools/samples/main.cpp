// Writes numbered sample pictures (1.jpg ... COUNT.jpg) that are easy to tell apart on a
// screenshot: each has its own background colour, a large centred number, a caption and a
// shape and stripe count of its own. The top-left corner is left plain background so a check can
// compare the box's top-left pixel with the picture's.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <cstdio>

namespace {

constexpr int kWidth = 640; // fits the viewer's 641 x 617 box
constexpr int kHeight = 600;
constexpr int kPlainCorner = 120; // top-left square kept as flat background

QColor background(int n)
{
    // Nine hand-picked colours far apart; pictures past nine walk round the hue wheel.
    static const QColor table[] = {
        {200, 40, 40}, {255, 165, 0},  {250, 230, 60},  {40, 150, 60}, {80, 210, 230},
        {30, 60, 180}, {120, 50, 160}, {255, 150, 200}, {110, 80, 50},
    };
    if (n >= 1 && n <= 9)
        return table[n - 1];
    return QColor::fromHsv((n * 137) % 360, 160, n % 2 ? 230 : 130);
}

bool isLight(const QColor &c)
{
    return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF() > 0.5;
}

QPolygonF regularPolygon(QPointF centre, qreal radius, int corners, qreal turn)
{
    QPolygonF polygon;
    for (int i = 0; i < corners; ++i) {
        const qreal a = turn + 2 * M_PI * i / corners;
        polygon << centre + QPointF(radius * std::cos(a), radius * std::sin(a));
    }
    return polygon;
}

QPolygonF star(QPointF centre, qreal outer, qreal inner, int points)
{
    QPolygonF polygon;
    for (int i = 0; i < 2 * points; ++i) {
        const qreal r = i % 2 == 0 ? outer : inner;
        const qreal a = -M_PI / 2 + M_PI * i / points;
        polygon << centre + QPointF(r * std::cos(a), r * std::sin(a));
    }
    return polygon;
}

// One shape per picture, cycling through nine kinds.
void drawShape(QPainter &p, int n, QPointF c, qreal r)
{
    switch ((n - 1) % 9) {
    case 0:
        p.drawEllipse(c, r, r);
        break;
    case 1:
        p.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
        break;
    case 2:
        p.drawPolygon(regularPolygon(c, r, 3, -M_PI / 2));
        break;
    case 3:
        p.drawPolygon(regularPolygon(c, r, 4, 0));
        break;
    case 4:
        p.drawPolygon(star(c, r, r * 0.45, 5));
        break;
    case 5:
        p.drawPolygon(regularPolygon(c, r, 6, 0));
        break;
    case 6:
        p.drawRect(QRectF(c.x() - r, c.y() - r / 3, 2 * r, 2 * r / 3));
        p.drawRect(QRectF(c.x() - r / 3, c.y() - r, 2 * r / 3, 2 * r));
        break;
    case 7: {
        QPainterPath ring;
        ring.addEllipse(c, r, r);
        ring.addEllipse(c, r / 2, r / 2);
        p.drawPath(ring);
        break;
    }
    default:
        p.drawPolygon(star(c, r, r * 0.6, 8));
        break;
    }
}

QImage makeSample(int n)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const QColor bg = background(n);
    const QColor ink = isLight(bg) ? QColor(Qt::black) : QColor(Qt::white);
    const QColor halo = isLight(bg) ? QColor(Qt::white) : QColor(Qt::black);
    image.fill(bg);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Stripes along the bottom: as many as the picture's number.
    const int stripeTop = kHeight - 60;
    const qreal stripeWidth = qreal(kWidth) / (2 * n);
    for (int i = 0; i < n; ++i)
        p.fillRect(QRectF(2 * i * stripeWidth, stripeTop, stripeWidth, 60), ink);

    // The shape, top right, clear of the plain corner.
    p.setPen(QPen(halo, 4));
    p.setBrush(ink);
    drawShape(p, n, QPointF(kWidth - 80, 80), 55);

    // The number, centred on its own ink box rather than the font's line box.
    QFont big(QStringLiteral("DejaVu Sans"));
    big.setBold(true);
    big.setPixelSize(n < 10 ? 420 : 300);
    QPainterPath number;
    number.addText(0, 0, big, QString::number(n));
    const QRectF box = number.boundingRect();
    number.translate(QPointF(kWidth / 2.0, (stripeTop - 40) / 2.0 + 20) - box.center());
    p.setPen(QPen(halo, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(number);
    p.fillPath(number, ink);

    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(26);
    p.setFont(small);
    p.setPen(ink);
    p.drawText(QRect(kPlainCorner, stripeTop - 44, kWidth - 2 * kPlainCorner, 40), Qt::AlignCenter,
               QStringLiteral("PictLink sample %1").arg(n));
    p.end();
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    // Runs during the build, where there is no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: make_samples OUTDIR [COUNT]\n");
        return 2;
    }
    bool countOk = true;
    const int count = args.size() == 3 ? args.at(2).toInt(&countOk) : 9;
    if (!countOk || count < 1 || count > 999) {
        std::fprintf(stderr, "COUNT must be a number from 1 to 999\n");
        return 2;
    }
    const QDir outDir(args.at(1));
    if (!outDir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(args.at(1)));
        return 1;
    }

    for (int n = 1; n <= count; ++n) {
        const QString path = outDir.filePath(QStringLiteral("%1.jpg").arg(n));
        QImageWriter writer(path, "jpeg");
        writer.setQuality(90);
        if (!writer.write(makeSample(n))) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                         qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
