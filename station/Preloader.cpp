/*
 * Lists a folder's numbered pictures as requests for the picture service, then watches the folders
 * those requests lie in. A watcher's change starts the settle timer, whose time-out lists again;
 * the service's preloadListed signal then brings the watch up to date.
 */
#include "Preloader.h"

#include "PictureService.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <map>

QtFolderWatcher::QtFolderWatcher()
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatcher::changed);
}

void QtFolderWatcher::watch(const QStringList &folders)
{
    // QFileSystemWatcher warns about an empty list, so neither call is given one.
    if (const QStringList old = m_watcher.directories(); !old.isEmpty())
        m_watcher.removePaths(old);
    if (!folders.isEmpty())
        m_watcher.addPaths(folders);
}

Preloader::Preloader(PictureService &service, PictureName name, FolderWatcher *watcher,
                     QObject *parent)
    : QObject(parent), m_service(service), m_name(std::move(name)),
      m_ownWatcher(watcher ? nullptr : std::make_unique<QtFolderWatcher>()),
      m_watcher(watcher ? watcher : m_ownWatcher.get())
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &Preloader::look);
    // Each change starts the wait over: changes at 0, 500 and 1500 ms give one look at 3500 ms.
    connect(m_watcher, &FolderWatcher::changed, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_service, &PictureService::preloadListed, this, &Preloader::watchWhatWasListed);
}

Preloader::~Preloader() = default;

void Preloader::show(const QString &folder, QSize size, ScaleMode scale)
{
    const bool same = folder == m_folder && size == m_size && scale == m_scale;
    m_folder = folder;
    m_size = size;
    m_scale = scale;
    if (!same)
        look();
}

void Preloader::look()
{
    // This look covers a change still settling, so the pending one is dropped.
    m_settle.stop();
    if (m_folder.isEmpty() || m_size.isEmpty())
        return;
    // The job holds copies and not `this`, so later changes to the fields don't reach it.
    m_service.preload([folder = m_folder, name = m_name, size = m_size, scale = m_scale] {
        std::map<qint64, QString> byNumber; // smallest number first
        const QDir root(folder);
        QDirIterator entries(folder, QDir::Files,
                             name.depth() > 0 ? QDirIterator::Subdirectories
                                              : QDirIterator::NoIteratorFlags);
        // Files that don't fit the pattern count towards the limit too.
        for (int seen = 0; entries.hasNext() && seen < kMostEntries; ++seen) {
            const QString relative = root.relativeFilePath(entries.next());
            // At depth 1, a/x passes; x and a/b/x don't.
            if (relative.count(u'/') != name.depth())
                continue;
            // Two files giving the same number yield one request, as emplace keeps the first.
            if (const std::optional<qint64> number = name.numberOf(relative))
                byNumber.emplace(*number, relative);
        }
        // Named as a trigger's request names it, so that the cache finds it.
        QList<PictureRequest> requests;
        for (const auto &[number, relative] : byNumber)
            requests.append(
                {folder + QDir::separator() + QDir::toNativeSeparators(name.fileName(number)), size,
                 scale});
        return requests;
    });
}

void Preloader::watchWhatWasListed(const QList<PictureRequest> &requests)
{
    // The root is watched even when nothing was listed, so that a first picture arriving there is
    // noticed.
    QStringList folders{m_folder};
    for (const PictureRequest &request : requests)
        if (const QString folder = QFileInfo(request.path).path(); !folders.contains(folder))
            folders.append(folder);
    if (folders != m_watched) {
        m_watched = folders;
        m_watcher->watch(folders);
    }
}
