/*
 * Converts between TrackInfo and the xesam:/mpris: Metadata map in both directions, and finds an
 * album picture beside an audio file. On the way in, the private helpers Text and Integer accept
 * only the variant types they list, so a key of any other type leaves its field at the TrackInfo
 * default instead of failing. On the way out, every empty or unknown field is skipped, so the map
 * carries only known values. FindCoverArt reads one directory listing and tries the audio file's
 * own stem before the fixed names.
 */
#include "player/mpris_metadata.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace sondrel::player {
namespace {

constexpr double kMicrosecondsPerSecond = 1e6;
constexpr int kYearDigits = 4;
const char* const kCoverNames[] = {"cover", "folder", "front", "album"};
const char* const kCoverSuffixes[] = {"jpg", "jpeg", "png"};

// A text, or a list of texts joined; anything else is absent.
std::string Text(const QVariant& value) {
  if (value.metaType().id() == QMetaType::QString) return value.toString().toStdString();
  // A list such as "A", "B" becomes "A, B", and an empty list becomes an empty string.
  if (value.metaType().id() == QMetaType::QStringList) {
    return value.toStringList().join(QStringLiteral(", ")).toStdString();
  }
  return {};
}

// Accepts each integral type listed here and doubles; for anything else, including a numeric
// string, it returns false and leaves `out` untouched.
bool Integer(const QVariant& value, int64_t* out) {
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
      *out = value.toLongLong();
      return true;
    case QMetaType::Double:
      *out = static_cast<int64_t>(value.toDouble());
      return true;
    default:
      return false;
  }
}

}  // namespace

TrackInfo TrackInfoFromMetadata(const QVariantMap& metadata) {
  TrackInfo info;
  info.title = Text(metadata.value(QStringLiteral("xesam:title")));
  info.artist = Text(metadata.value(QStringLiteral("xesam:artist")));
  info.album = Text(metadata.value(QStringLiteral("xesam:album")));
  info.genre = Text(metadata.value(QStringLiteral("xesam:genre")));
  info.comment = Text(metadata.value(QStringLiteral("xesam:comment")));
  int64_t number = 0;
  // A negative number, or one beyond int32, leaves trackNumber at its TrackInfo default.
  if (Integer(metadata.value(QStringLiteral("xesam:trackNumber")), &number) && number >= 0 &&
      number <= INT32_MAX) {
    info.trackNumber = static_cast<int32_t>(number);
  }
  const QString created =
      QString::fromStdString(Text(metadata.value(QStringLiteral("xesam:contentCreated"))));
  // A year is taken only when the first four characters are digits, so "1234abc" gives "1234",
  // while "12" or "x1234" gives none.
  bool digits = created.size() >= kYearDigits;
  for (int i = 0; digits && i < kYearDigits; ++i) digits = created[i].isDigit();
  if (digits) info.year = created.left(kYearDigits).toStdString();
  int64_t length = 0;
  if (Integer(metadata.value(QStringLiteral("mpris:length")), &length) && length >= 0) {
    // For example, 245000000 microseconds becomes 245.0 seconds before formatting; a negative
    // length leaves duration unset.
    info.duration = FormatDuration(static_cast<double>(length) / kMicrosecondsPerSecond);
  }
  const QUrl url(QString::fromStdString(Text(metadata.value(QStringLiteral("xesam:url")))));
  // The file name is taken for any scheme, but the folder only for file: URLs, with a trailing
  // slash: /music/a.flac gives "/music/", and /a.flac gives "/" unchanged.
  if (url.isValid() && !url.isEmpty()) {
    info.fileName = url.fileName().toStdString();
    if (url.isLocalFile()) {
      const QString folder = QFileInfo(url.toLocalFile()).path();
      info.folder =
          (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')).toStdString();
    }
  }
  // This runs after the URL is read, so a track without a title shows its file name.
  if (info.title.empty()) info.title = info.fileName;
  return info;
}

QVariantMap MetadataFromTrackInfo(const TrackInfo& info, const QString& trackId,
                                  const std::string& path, int64_t lengthUs,
                                  const std::string& artPath) {
  QVariantMap metadata;
  metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId)));
  if (lengthUs > 0)
    metadata.insert(QStringLiteral("mpris:length"), QVariant::fromValue<qlonglong>(lengthUs));
  if (!artPath.empty()) {
    metadata.insert(
        QStringLiteral("mpris:artUrl"),
        QUrl::fromLocalFile(QString::fromStdString(artPath)).toString(QUrl::FullyEncoded));
  }
  // Title, album and year go out as plain strings, while the list lambda below wraps artist, genre
  // and comment in one-element lists; both shapes are ones Text accepts when the map is read back.
  const auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) metadata.insert(QString::fromLatin1(key), QString::fromStdString(value));
  };
  const auto list = [&](const char* key, const std::string& value) {
    if (!value.empty())
      metadata.insert(QString::fromLatin1(key), QStringList{QString::fromStdString(value)});
  };
  text("xesam:title", info.title);
  list("xesam:artist", info.artist);
  text("xesam:album", info.album);
  list("xesam:genre", info.genre);
  list("xesam:comment", info.comment);
  // A negative trackNumber counts as unknown and is left out.
  if (info.trackNumber >= 0) metadata.insert(QStringLiteral("xesam:trackNumber"), info.trackNumber);
  text("xesam:contentCreated", info.year);
  if (!path.empty()) {
    metadata.insert(QStringLiteral("xesam:url"),
                    QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded));
  }
  return metadata;
}

// Names are matched case-insensitively against the readable files sorted by name, so when two
// files differ only in case, the one first in that order is returned.
std::string FindCoverArt(const std::string& audioPath) {
  const QFileInfo audio(QString::fromStdString(audioPath));
  const QDir folder = audio.dir();
  const QStringList entries = folder.entryList(QDir::Files | QDir::Readable, QDir::Name);
  QStringList stems;
  // The file's own stem comes first, so "song.flac" beside both "song.png" and "cover.jpg" yields
  // song.png.
  stems.append(audio.completeBaseName());
  for (const char* name : kCoverNames) stems.append(QString::fromLatin1(name));
  for (const QString& stem : stems) {
    for (const char* suffix : kCoverSuffixes) {
      const QString wanted = stem + QLatin1Char('.') + QLatin1String(suffix);
      for (const QString& entry : entries) {
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0)
          return folder.filePath(entry).toStdString();
      }
    }
  }
  return {};
}

}  // namespace sondrel::player
