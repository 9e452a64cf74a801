#include "Banner.h"

#include "WarningColours.h"

#include <QPainter>
#include <algorithm>

Banner::Banner(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void Banner::setText(const QString &text)
{
    m_text = text;
    setVisible(!text.isEmpty());
    update();
}

void Banner::placeIn(QSize window)
{
    QFont f = font();
    f.setPixelSize(std::max(16, window.height() / 20));
    setFont(f);
    const int height = fontMetrics().height() + f.pixelSize() / 2;
    setGeometry(0, window.height() - height, window.width(), height);
}

void Banner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kWarningBackground);
    painter.setPen(kWarningText);
    const int margin = font().pixelSize() / 2;
    const QRect line = rect().adjusted(margin, 0, -margin, 0);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, line.width()));
}
