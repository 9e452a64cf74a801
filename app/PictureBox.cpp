#include "PictureBox.h"

#include "PicturePlacement.h"

#include <QPainter>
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

void PictureBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(kBoxBackground));
    const bool covered = !m_cover.isNull();
    const QImage &shown = covered ? m_cover : m_picture;
    const ScaleMode mode = covered ? m_coverMode : m_mode;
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
            return;
        }
        // One image pixel to one device pixel, centred on whole device pixels.
        QImage image = shown;
        image.setDevicePixelRatio(ratio);
        const QPoint at = placedOffset(image.size(), box, mode);
        painter.drawImage(QPointF(at.x() / ratio, at.y() / ratio), image);
    } else if (!m_message.isEmpty() && m_messageShown) {
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_message);
    }
    if (!covered)
        emit painted();
}
