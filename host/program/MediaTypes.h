// What the host publishes a file as, by the file's extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace haulhost {

struct MediaType {
  std::u16string mimeType;
  std::u16string upnpClass;
};

// Nothing for a file that is not audio, video or a picture.
std::optional<MediaType> MediaTypeOf(std::u16string_view fileName);

}  // namespace haulhost
