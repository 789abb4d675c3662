/*
 * Checks the MIME type and UPnP class MediaTypeOf picks from a file name, and that it gives
 * nothing for names it does not publish. Both tests walk a table; the second derives the expected
 * class from the MIME type.
 */
#include "host/program/MediaTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace haulhost {
namespace {

// The rows without a type fix where the extension is sought: after the last dot of the last path
// component, so neither folder.jpg/readme nor archive.jpg.gz counts as a JPEG, nor does a bare
// .jpg.
TEST(MediaTypesTest, ByExtensionIgnoringCase) {
  struct Case {
    std::u16string name;
    std::u16string mime;  // empty: not published
    std::u16string upnpClass;
  };
  const Case cases[] = {
      {u"music/tone.wav", u"audio/wav", u"object.item.audioItem.musicTrack"},
      {u"A.MP3", u"audio/mpeg", u"object.item.audioItem.musicTrack"},
      {u"clip.m2ts", u"video/vnd.dlna.mpeg-tts", u"object.item.videoItem"},
      {u"film.MKV", u"video/x-matroska", u"object.item.videoItem"},
      {u"pictures/large.JPG", u"image/jpeg", u"object.item.imageItem.photo"},
      {u"x.tiff", u"image/tiff", u"object.item.imageItem.photo"},
      {u"notes.txt", u"", u""},
      {u"noextension", u"", u""},
      {u".jpg", u"", u""},
      {u"folder.jpg/readme", u"", u""},
      {u"archive.jpg.gz", u"", u""},
  };
  for (const Case& c : cases) {
    // Narrows each UTF-16 unit to a char, which keeps the text because the names here are ASCII.
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    auto type = MediaTypeOf(c.name);
    EXPECT_EQ(type.has_value(), !c.mime.empty());
    if (type) {
      EXPECT_EQ(type->mimeType, c.mime);
      EXPECT_EQ(type->upnpClass, c.upnpClass);
    }
  }
}

// Opus is Ogg audio; plain 188-byte transport streams are MPEG video, and only the
// timestamped 192-byte kind has the DLNA TTS type.
TEST(MediaTypesTest, OpusAndTransportStreams) {
  struct Case {
    std::u16string name;
    std::u16string mime;
  };
  const Case cases[] = {
      {u"voice.opus", u"audio/ogg"},          {u"music/Voice.OPUS", u"audio/ogg"},
      {u"broadcast.ts", u"video/mpeg"},       {u"tv/Broadcast.TS", u"video/mpeg"},
      {u"camera.m2ts", u"video/vnd.dlna.mpeg-tts"}, {u"camera.MTS", u"video/vnd.dlna.mpeg-tts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    auto type = MediaTypeOf(c.name);
    // Fatal, since each row here must have a type and the lines below dereference it.
    ASSERT_TRUE(type);
    EXPECT_EQ(type->mimeType, c.mime);
    EXPECT_EQ(type->upnpClass, c.mime.rfind(u"audio/", 0) == 0 ? u"object.item.audioItem.musicTrack"
                                                                 : u"object.item.videoItem");
  }
}

}  // namespace
}  // namespace haulhost
