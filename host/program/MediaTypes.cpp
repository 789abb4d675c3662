/*
 * Maps a file name to the MIME type and UPnP class it is published under, by looking its extension
 * up in a fixed table. The file's content is not read, and a name without a listed extension
 * yields nothing, which makes ExportAll skip the file.
 */
#include "host/program/MediaTypes.h"

#include "compat/base/text.h"

namespace haulhost {

namespace {

constexpr char16_t kAudio[] = u"object.item.audioItem.musicTrack";
constexpr char16_t kVideo[] = u"object.item.videoItem";
constexpr char16_t kImage[] = u"object.item.imageItem.photo";

struct Entry {
  const char16_t* extension;
  const char16_t* mimeType;
  const char16_t* upnpClass;
};

// Extensions stand without their dot, as MediaTypeOf cuts them. The first matching row wins, so an
// extension should appear once.
constexpr Entry kTypes[] = {
    {u"wav", u"audio/wav", kAudio},
    {u"mp3", u"audio/mpeg", kAudio},
    {u"m4a", u"audio/mp4", kAudio},
    {u"aac", u"audio/aac", kAudio},
    {u"flac", u"audio/flac", kAudio},
    {u"ogg", u"audio/ogg", kAudio},
    {u"opus", u"audio/ogg", kAudio},  // Opus travels in Ogg
    {u"wma", u"audio/x-ms-wma", kAudio},
    {u"mp4", u"video/mp4", kVideo},
    {u"m4v", u"video/mp4", kVideo},
    {u"mkv", u"video/x-matroska", kVideo},
    {u"webm", u"video/webm", kVideo},
    {u"avi", u"video/x-msvideo", kVideo},
    {u"mov", u"video/quicktime", kVideo},
    {u"wmv", u"video/x-ms-wmv", kVideo},
    {u"mpg", u"video/mpeg", kVideo},
    {u"mpeg", u"video/mpeg", kVideo},
    {u"mpe", u"video/mpeg", kVideo},
    {u"m2p", u"video/mpeg", kVideo},
    // Plain 188-byte packets; the DLNA TTS type names the timestamped 192-byte kind only.
    {u"ts", u"video/mpeg", kVideo},
    {u"m2ts", u"video/vnd.dlna.mpeg-tts", kVideo},
    {u"mts", u"video/vnd.dlna.mpeg-tts", kVideo},
    {u"jpg", u"image/jpeg", kImage},
    {u"jpeg", u"image/jpeg", kImage},
    {u"jpe", u"image/jpeg", kImage},
    {u"png", u"image/png", kImage},
    {u"gif", u"image/gif", kImage},
    {u"bmp", u"image/bmp", kImage},
    {u"tif", u"image/tiff", kImage},
    {u"tiff", u"image/tiff", kImage},
};

}  // namespace

std::optional<MediaType> MediaTypeOf(std::u16string_view fileName) {
  // The folder part goes first, so that a dot in a folder's name is not taken for the extension's:
  // "a.b/clip.tar.ts" gives "clip.tar.ts", then "ts", hence video/mpeg.
  size_t slash = fileName.rfind(u'/');
  std::u16string_view base = slash == std::u16string_view::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = base.rfind(u'.');
  // A leading dot marks a hidden file, not an extension: ".mp3" has no type. "song." passes with
  // an empty extension, which matches no row.
  if (dot == std::u16string_view::npos || dot == 0) return std::nullopt;
  std::u16string_view extension = base.substr(dot + 1);
  for (const Entry& e : kTypes)
    if (compat::WStrEqualsFold(extension, e.extension)) return MediaType{e.mimeType, e.upnpClass};
  return std::nullopt;
}

}  // namespace haulhost
