#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

// The picture layout's alarm band: a strip of its own across the bottom of the window, the
// picture fitted above it. Its text is sized from the window's shorter side and wraps to at most
// two lines, made smaller if it must, so that the whole text shows on a portrait panel too. A
// 2 px black line inside a 2 px white one parts it from any picture.
class Banner : public QWidget
{
    Q_OBJECT
  public:
    enum class Kind {
        LinkLost, // the PLC does not answer: white on red
        Picture,  // a picture cannot be shown: black on amber
        Stopped,  // polling was stopped in maintenance: black on amber
    };

    explicit Banner(QWidget *parent);

    // An empty text hides the band.
    void setText(const QString &text, Kind kind = Kind::Picture);
    const QString &text() const { return m_text; }
    Kind kind() const { return m_kind; }
    // Lays the band out across the bottom of a window of that size; returns its height, 0 while
    // it is hidden.
    int placeIn(QSize window);
    // The text as laid out, one entry a line.
    const QStringList &lines() const { return m_lines; }

    static QColor background(Kind kind);
    static QColor foreground(Kind kind);
    static constexpr int kBorder = 4; // 2 px white outside, 2 px black inside

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QString m_text;
    Kind m_kind = Kind::Picture;
    QStringList m_lines;
};
