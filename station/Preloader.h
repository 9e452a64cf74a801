#pragma once

#include "PictureName.h"
#include "PictureRequest.h"
#include "PictureResult.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

class PictureService;

// Tells when a folder's contents change; tests replace it.
class FolderWatcher : public QObject
{
    Q_OBJECT
  public:
    // Watches these folders, and only these.
    virtual void watch(const QStringList &folders) = 0;

  signals:
    void changed();
};

class QtFolderWatcher : public FolderWatcher
{
  public:
    QtFolderWatcher();
    void watch(const QStringList &folders) override;

  private:
    QFileSystemWatcher m_watcher;
};

// --preload: keeps every picture the name pattern can name in the folder decoded, at the size
// the screen needs, in the picture cache, smallest number first, so that a trigger finds its
// picture ready. The folder is looked at again a moment after its contents last changed (a copy
// in progress settles first) and when the box changes size.
class Preloader : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kSettleMs = 2000;
    // Beyond this many entries the rest of the folder is not looked at.
    static constexpr int kMostEntries = 100000;

    // A null watcher is Qt's.
    Preloader(PictureService &service, PictureName name, FolderWatcher *watcher = nullptr,
              QObject *parent = nullptr);
    ~Preloader() override;

    // The folder and box pictures are shown from and in; looked at now.
    void show(const QString &folder, QSize size, ScaleMode scale);
    // Looks at the folder again now: the settle timer calls this.
    void look();
    const QTimer &settleTimer() const { return m_settle; }

  private:
    void watchWhatWasListed(const QList<PictureRequest> &requests);

    PictureService &m_service;
    const PictureName m_name;
    std::unique_ptr<FolderWatcher> m_ownWatcher;
    FolderWatcher *m_watcher;
    QTimer m_settle;
    QString m_folder;
    QSize m_size;
    ScaleMode m_scale = ScaleMode::Clip;
    QStringList m_watched;
};
