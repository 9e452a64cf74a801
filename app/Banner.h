#pragma once

#include <QWidget>

// One line of warning across the bottom of the window, over the picture: its text 1/20 of the
// window's height (at least 16 px) and elided when too long, in the status line's colours.
class Banner : public QWidget
{
    Q_OBJECT
  public:
    explicit Banner(QWidget *parent);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // Takes the bottom of a window of that size; the text's pixel size follows its height.
    void placeIn(QSize window);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QString m_text;
};
