#pragma once

#include <QImage>
#include <QWidget>

// Paints its picture at its own size from the top-left corner, clipped by the widget and never
// scaled; a QLabel holding a large pixmap would grow the window instead.
class PictureBox : public QWidget
{
    Q_OBJECT
  public:
    explicit PictureBox(QWidget *parent = nullptr);

    void setPicture(const QImage &image);
    // Clears the picture and shows a short plain text in its place.
    void setMessage(const QString &text);
    // Shows a picture that stands in for one that cannot be shown; message() still says why.
    void setStandIn(const QImage &image, const QString &message);

    // Paints image over whatever the box holds, until uncover(); what it holds can still change
    // underneath (a late picture), and is what uncover() shows.
    void cover(const QImage &image);
    void uncover();

    const QImage &picture() const { return m_picture; }
    const QString &message() const { return m_message; }
    const QImage &covering() const { return m_cover; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QImage m_picture;
    QString m_message;
    QImage m_cover;
};
