#pragma once

#include <QString>
#include <optional>

// The file name a picture number stands for: a pattern with exactly one placeholder, `{n}` (the
// number in decimal) or `{n:W}` (zero-padded to at least W digits, W from 1 to 9; a negative
// number keeps its minus sign in front of the padded digits, so {n:3} gives -012). The pattern may
// name sub-folders of the picture folder but never leave it: no `..` component, not absolute.
class PictureName
{
  public:
    PictureName() = default; // {n}.jpg

    // The pattern, or nothing with `error` saying what is wrong.
    static std::optional<PictureName> parse(const QString &pattern, QString *error = nullptr);

    QString fileName(qint64 number) const;
    // The picture number whose file name this is ('/' between folders), or nothing: only the
    // names fileName gives (no stray zeros, no sign but a minus), for numbers a device can hold.
    std::optional<qint64> numberOf(const QString &name) const;
    // How many folders deep the names lie below the picture folder.
    int depth() const;

  private:
    QString m_before;
    QString m_after = QStringLiteral(".jpg");
    int m_width = 0;
};
