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

    const QImage &picture() const { return m_picture; }
    const QString &message() const { return m_message; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QImage m_picture;
    QString m_message;
};
