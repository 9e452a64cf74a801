#include "PictureBox.h"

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
    painter.fillRect(rect(), QColor(64, 64, 64));
    const bool covered = !m_cover.isNull();
    const QImage &shown = covered ? m_cover : m_picture;
    const ScaleMode mode = covered ? m_coverMode : m_mode;
    if (!shown.isNull() && mode == ScaleMode::Clip) {
        painter.drawImage(0, 0, shown);
    } else if (!shown.isNull()) {
        // One image pixel to one device pixel, centred on whole device pixels.
        const qreal ratio = painter.device()->devicePixelRatioF();
        QImage image = shown;
        image.setDevicePixelRatio(ratio);
        const int across = int(std::lround(width() * ratio)) - image.width();
        const int down = int(std::lround(height() * ratio)) - image.height();
        painter.drawImage(QPointF((across / 2) / ratio, (down / 2) / ratio), image);
    } else if (!m_message.isEmpty() && m_messageShown) {
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_message);
    }
    if (!covered)
        emit painted();
}
