#include "PictureBox.h"

#include "PicturePlacement.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

PictureBox::PictureBox(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::TabFocus);
}

void PictureBox::setPicture(const QImage &image, ScaleMode mode)
{
    m_picture = image;
    m_mode = mode;
    m_message.clear();
    update();
}

void PictureBox::setMessage(const QString &text)
{
    m_picture = QImage();
    m_message = text;
    update();
}

void PictureBox::setMessageShown(bool shown)
{
    m_messageShown = shown;
    update();
}

void PictureBox::setStandIn(const QImage &image, const QString &message, ScaleMode mode)
{
    m_picture = image;
    m_mode = mode;
    m_message = message;
    update();
}

void PictureBox::cover(const QImage &image, ScaleMode mode)
{
    m_cover = image;
    m_coverMode = mode;
    update();
}

void PictureBox::uncover()
{
    if (m_cover.isNull())
        return;
    m_cover = QImage();
    update();
}

void PictureBox::setWaiting(const QStringList &lines)
{
    if (lines == m_waiting)
        return;
    m_waiting = lines;
    update();
}

// Centred in large text, sized from the box's shorter side: the station's name, the state of its
// link, and a clock as large as the name.
void PictureBox::paintWaiting(QPainter &painter)
{
    const int shorter = std::min(width(), height());
    QList<QFont> fonts;
    int height = 0;
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        QFont f = font();
        f.setPixelSize(std::max(12, i == 1 ? shorter / 24 : shorter / 10));
        fonts.append(f);
        height += QFontMetrics(f).lineSpacing();
    }
    int top = (this->height() - height) / 2;
    painter.setPen(Qt::white);
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        painter.setFont(fonts[i]);
        const int line = QFontMetrics(fonts[i]).lineSpacing();
        painter.drawText(QRect(0, top, width(), line), Qt::AlignCenter, m_waiting[i]);
        top += line;
    }
}

void PictureBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(kBoxBackground));
    const bool covered = !m_cover.isNull();
    const QImage &shown = covered ? m_cover : m_picture;
    const ScaleMode mode = covered ? m_coverMode : m_mode;
    // The waiting screen stands in front of a picture left from before the last Start.
    if (!covered && !m_waiting.isEmpty()) {
        paintWaiting(painter);
        return;
    }
    if (!shown.isNull() && mode == ScaleMode::Clip) {
        painter.drawImage(0, 0, shown);
    } else if (!shown.isNull()) {
        const qreal ratio = painter.device()->devicePixelRatioF();
        const QSize box(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
        const QSize fitted = shown.size().scaled(box, Qt::KeepAspectRatio);
        // Made for another size (the band came or went): drawn scaled into the box at once,
        // until the picture made for this size is ready.
        const bool madeForThisBox =
            mode == ScaleMode::Fit
                ? fitted.width() == shown.width() || fitted.height() == shown.height()
                : shown.width() <= box.width() && shown.height() <= box.height();
        if (!madeForThisBox) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QRectF target(QPointF((box.width() - fitted.width()) / 2 / ratio,
                                        (box.height() - fitted.height()) / 2 / ratio),
                                QSizeF(fitted) / ratio);
            painter.drawImage(target, shown);
        } else {
            // One image pixel to one device pixel, centred on whole device pixels.
            QImage image = shown;
            image.setDevicePixelRatio(ratio);
            const QPoint at = placedOffset(image.size(), box, mode);
            painter.drawImage(QPointF(at.x() / ratio, at.y() / ratio), image);
        }
    } else if (!m_message.isEmpty() && m_messageShown) {
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_message);
    }
    if (!covered)
        emit painted();
}
