// The server's format list: every format it can serve, each a media format paired with the
// protocolInfo descriptor that announces it. A "/t/" URL names a position in the list, and
// every copy keeps the server's order.
#pragma once

#include <string_view>
#include <vector>

#include "compat/atl/atl.h"
#include "idl/MediaFormat.h"
#include "idl/ProtocolInfo.h"
#include "idl/TranscodeHost.h"

struct FormatEntry {
  CComPtr<IMediaFormat> format;
  CComPtr<IProtocolInfo> descriptor;
};
using FormatList = std::vector<FormatEntry>;

// The DLNA flags: streaming and background transfer for audio and video, interactive and
// background for everything else; connection stalling and DLNA 1.5 for both.
inline constexpr std::u16string_view kDlnaFlagsAudioVideo = u"01700000000000000000000000000000";
inline constexpr std::u16string_view kDlnaFlagsOther = u"00F00000000000000000000000000000";

// The flags of content of this MIME type, by the one audio-or-video rule of the server.
std::u16string_view DlnaFlagsFor(std::u16string_view mimeType);

// The text between ";" and the names of the two vendor parameters ("_PN=",
// "_SecureStreamingCA=1"), chosen when the library is built.
std::u16string_view VendorParameterPrefix();

// Whether the form is tagged "qvw.https", ignoring case: it is served over "https-get". A
// form without a tag is not; a failing tag getter raises.
bool IsSecureTransport(IMediaFormat* format);

// The form's play speeds. The getter must give a one-dimensional array of doubles (an empty
// one for no speeds); anything else raises E_INVALIDARG.
std::vector<double> PlaySpeedValues(IMediaFormat* format);

// The entries Start adds: the transcode host's formats, then the built-in image outputs, each
// with a new descriptor; an "http-get" entry with a profile goes before every entry placed so
// far, any other one after them. They are appended to the list, so positions handed out
// before keep their meaning. An element that does not answer IMediaFormat gives that HRESULT
// and leaves the list as it was; so does every other failure, which is raised.
HRESULT BuildFormatList(ITranscodeHost* transcodeHost, FormatList& list);

// A new descriptor for a file served as it is: "http-get", byte ranges, no time seek, the
// flags of its MIME type. A NULL or empty profile is the empty profile.
CComPtr<IProtocolInfo> MakeDirectDescriptor(std::u16string_view mimeType, std::u16string_view profile,
                                            bool converted);
