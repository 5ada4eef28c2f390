// Track fields to and from the "Metadata" map that media players publish on
// the session bus (xesam: and mpris: keys), for following another player and
// for publishing our own.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <string>

#include "feed/track_info.h"

namespace sondrel::player {

// The fields a player's Metadata gives: title, artist, album, track number,
// year (the first four digits of xesam:contentCreated), duration
// (mpris:length in microseconds, as "m:ss"), genre, comment, and the file
// name and folder of xesam:url (the folder for local files only). Lists are
// joined with ", "; a key of an unexpected type counts as absent; a missing
// title falls back to the file name. Format is left empty.
TrackInfo TrackInfoFromMetadata(const QVariantMap& metadata);

// Our own Metadata for a playing entry: `trackId` (an object path), the
// fields of `info` that are known, `path` as xesam:url, `lengthUs` when
// above 0, and `artPath` as mpris:artUrl when not empty.
QVariantMap MetadataFromTrackInfo(const TrackInfo& info, const QString& trackId,
                                  const std::string& path, int64_t lengthUs,
                                  const std::string& artPath);

// The picture beside `audioPath` that stands for its album ("cover",
// "folder", "front" or "album", or the file's own name, as .jpg, .jpeg or
// .png in any case), or empty when the folder has none.
std::string FindCoverArt(const std::string& audioPath);

}  // namespace sondrel::player
