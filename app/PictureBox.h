#pragma once

#include "PictureRequest.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

// Paints its picture as its scale mode says: clipped, at its own size from the top-left corner
// and cut off by the widget; fitted or shrunk, centred, the image being already at its final
// size in device pixels. A QLabel holding a large pixmap would grow the window instead.
class PictureBox : public QWidget
{
    Q_OBJECT
  public:
    explicit PictureBox(QWidget *parent = nullptr);

    void setPicture(const QImage &image, ScaleMode mode = ScaleMode::Clip);
    // Clears the picture and shows a short plain text in its place.
    void setMessage(const QString &text);
    // Whether a message is drawn in the box (where a banner shows it, it is not).
    void setMessageShown(bool shown);
    // Shows a picture that stands in for one that cannot be shown; message() still says why.
    void setStandIn(const QImage &image, const QString &message, ScaleMode mode = ScaleMode::Clip);

    // Paints image over whatever the box holds, until uncover(); what it holds can still change
    // underneath (a late picture), and is what uncover() shows.
    void cover(const QImage &image, ScaleMode mode = ScaleMode::Clip);
    void uncover();

    const QImage &picture() const { return m_picture; }
    ScaleMode scaleMode() const { return m_mode; }
    const QString &message() const { return m_message; }
    const QImage &covering() const { return m_cover; }
    // The waiting screen's lines, drawn in place of what the box holds (but under a cover) until
    // they are cleared; empty: none.
    void setWaiting(const QStringList &lines);
    const QStringList &waiting() const { return m_waiting; }

  signals:
    // At the end of each paint that drew what the box holds (not the cover over it).
    void painted();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QImage m_picture;
    ScaleMode m_mode = ScaleMode::Clip;
    QString m_message;
    bool m_messageShown = true;
    QImage m_cover;
    ScaleMode m_coverMode = ScaleMode::Clip;
    QStringList m_waiting;

    void paintWaiting(QPainter &painter);
};
