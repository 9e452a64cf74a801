#pragma once

#include <QColor>
#include <QWidget>

// The colours of every warning line: the form layout's status line and the banner.
inline const QColor kWarningBackground(255, 236, 150);
inline const QColor kWarningText(170, 0, 0);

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
