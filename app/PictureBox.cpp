#include "PictureBox.h"

#include <QPainter>

PictureBox::PictureBox(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::TabFocus);
}

void PictureBox::setPicture(const QImage &image)
{
    m_picture = image;
    m_message.clear();
    update();
}

void PictureBox::setMessage(const QString &text)
{
    m_picture = QImage();
    m_message = text;
    update();
}

void PictureBox::setStandIn(const QImage &image, const QString &message)
{
    m_picture = image;
    m_message = message;
    update();
}

void PictureBox::cover(const QImage &image)
{
    m_cover = image;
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
    const QImage &shown = m_cover.isNull() ? m_picture : m_cover;
    if (!shown.isNull())
        painter.drawImage(0, 0, shown);
    else if (!m_message.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_message);
    }
}
