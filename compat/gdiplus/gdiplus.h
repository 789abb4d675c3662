// Image inspection in the shape of the platform's imaging API: open a picture file and
// learn its kind, container format, pixel format, width and height without decoding any
// pixel. Only headers are read, by content (never by file name), with bounded reads; a
// file whose header is truncated, damaged or of no known kind is no image.
#pragma once

#include <cstddef>

#include "compat/base/guid.h"
#include "compat/base/types.h"

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
  ProfileNotFound = 21,
};
using GpStatus = Status;

enum ImageType {
  ImageTypeUnknown = 0,
  ImageTypeBitmap = 1,
  ImageTypeMetafile = 2,
};

// Low byte: format index; next byte: bits per pixel; upper bits: the flags below.
using PixelFormat = INT;

enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
using DebugEventProc = void (*)(DebugEventLevel level, CHAR* message);
using NotificationHookProc = Status (*)(ULONG_PTR* token);
using NotificationUnhookProc = void (*)(ULONG_PTR token);

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook;
  NotificationUnhookProc NotificationUnhook;
};

// An inspected picture; only this module looks inside.
class GpImage;

}  // namespace Gdiplus

using Gdiplus::GpImage;
using Gdiplus::GpStatus;

inline constexpr Gdiplus::PixelFormat PixelFormatIndexed = 0x00010000;
inline constexpr Gdiplus::PixelFormat PixelFormatGDI = 0x00020000;
inline constexpr Gdiplus::PixelFormat PixelFormatAlpha = 0x00040000;
inline constexpr Gdiplus::PixelFormat PixelFormatPAlpha = 0x00080000;
inline constexpr Gdiplus::PixelFormat PixelFormatExtended = 0x00100000;
inline constexpr Gdiplus::PixelFormat PixelFormatCanonical = 0x00200000;

inline constexpr Gdiplus::PixelFormat PixelFormatUndefined = 0;
inline constexpr Gdiplus::PixelFormat PixelFormat1bppIndexed = 0x00030101;
inline constexpr Gdiplus::PixelFormat PixelFormat4bppIndexed = 0x00030402;
inline constexpr Gdiplus::PixelFormat PixelFormat8bppIndexed = 0x00030803;
inline constexpr Gdiplus::PixelFormat PixelFormat16bppGrayScale = 0x00101004;
inline constexpr Gdiplus::PixelFormat PixelFormat16bppRGB555 = 0x00021005;
inline constexpr Gdiplus::PixelFormat PixelFormat16bppRGB565 = 0x00021006;
inline constexpr Gdiplus::PixelFormat PixelFormat16bppARGB1555 = 0x00061007;
inline constexpr Gdiplus::PixelFormat PixelFormat24bppRGB = 0x00021808;
inline constexpr Gdiplus::PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr Gdiplus::PixelFormat PixelFormat32bppARGB = 0x0026200A;
inline constexpr Gdiplus::PixelFormat PixelFormat32bppPARGB = 0x000E200B;
inline constexpr Gdiplus::PixelFormat PixelFormat48bppRGB = 0x0010300C;
inline constexpr Gdiplus::PixelFormat PixelFormat64bppARGB = 0x0034400D;
inline constexpr Gdiplus::PixelFormat PixelFormat64bppPARGB = 0x001C400E;
inline constexpr Gdiplus::PixelFormat PixelFormat32bppCMYK = 0x0000200F;

// Container formats, as raw-format GUIDs.
inline constexpr GUID ImageFormatUndefined = compat::MakeGuid("{B96B3CA9-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatMemoryBMP = compat::MakeGuid("{B96B3CAA-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatBMP = compat::MakeGuid("{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatEMF = compat::MakeGuid("{B96B3CAC-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatWMF = compat::MakeGuid("{B96B3CAD-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatJPEG = compat::MakeGuid("{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatPNG = compat::MakeGuid("{B96B3CAF-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatGIF = compat::MakeGuid("{B96B3CB0-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatTIFF = compat::MakeGuid("{B96B3CB1-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatEXIF = compat::MakeGuid("{B96B3CB2-0728-11D3-9D7B-0000F81EF32E}");
inline constexpr GUID ImageFormatIcon = compat::MakeGuid("{B96B3CB5-0728-11D3-9D7B-0000F81EF32E}");

// Start-up and shut-down: every other call needs at least one live start-up token. Any
// number of users may start up and shut down independently.
Gdiplus::Status GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input,
                               Gdiplus::GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// The file is read, never written, and is closed again before the call returns.
GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
// The same through a file the caller opened for reading, so that one open serves the
// caller's other reads of it too. The handle stays the caller's; its file pointer moves.
GpStatus GdipLoadImageFromOpenFile(HANDLE file, GpImage** image);
GpStatus GdipGetImageType(GpImage* image, Gdiplus::ImageType* type);
GpStatus GdipGetImageRawFormat(GpImage* image, GUID* format);
GpStatus GdipGetImagePixelFormat(GpImage* image, Gdiplus::PixelFormat* format);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
// An image pointer that this module did not give out, or gave out and took back, is
// refused with InvalidParameter and never followed.
GpStatus GdipDisposeImage(GpImage* image);

void* GdipAlloc(size_t size);
void GdipFree(void* ptr);
