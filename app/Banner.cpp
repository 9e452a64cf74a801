#include "Banner.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace {

constexpr int kMostLines = 2;

// The lines `text` breaks into at `width` in `font`.
QStringList wrapped(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

Banner::Banner(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

QColor Banner::background(Kind kind)
{
    // #C00000 rather than pure red: white on it has a contrast of 6.5:1, on pure red only 4:1.
    return kind == Kind::LinkLost ? QColor(0xC0, 0x00, 0x00) : QColor(0xFF, 0xBF, 0x00);
}

QColor Banner::foreground(Kind kind)
{
    return kind == Kind::LinkLost ? QColor(Qt::white) : QColor(Qt::black);
}

void Banner::setText(const QString &text, Kind kind)
{
    m_text = text;
    m_kind = kind;
    setVisible(!text.isEmpty());
    update();
}

int Banner::placeIn(QSize window)
{
    if (m_text.isEmpty()) {
        m_lines.clear();
        return 0;
    }
    const int shorter = std::min(window.width(), window.height());
    QFont f = font();
    int pixels = std::max(16, shorter / 24);
    f.setPixelSize(pixels);
    const auto textWidth = [&] { return window.width() - 2 * kBorder - pixels; };
    m_lines = wrapped(m_text, f, textWidth());
    // Smaller rather than cut: the time, the code and the meaning must all show.
    while (m_lines.size() > kMostLines && pixels > 8) {
        f.setPixelSize(--pixels);
        m_lines = wrapped(m_text, f, textWidth());
    }
    setFont(f);
    const int height =
        int(m_lines.size()) * QFontMetrics(f).lineSpacing() + pixels / 2 + 2 * kBorder;
    setGeometry(0, window.height() - height, window.width(), height);
    return height;
}

void Banner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(rect().adjusted(2, 2, -2, -2), Qt::black);
    const QRect inside = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
    painter.fillRect(inside, background(m_kind));
    painter.setPen(foreground(m_kind));
    const int margin = font().pixelSize() / 2;
    const int lineSpacing = fontMetrics().lineSpacing();
    int top = inside.top() + (inside.height() - int(m_lines.size()) * lineSpacing) / 2;
    for (const QString &line : m_lines) {
        painter.drawText(
            QRect(inside.left() + margin, top, inside.width() - 2 * margin, lineSpacing),
            Qt::AlignLeft | Qt::AlignVCenter, line);
        top += lineSpacing;
    }
}
