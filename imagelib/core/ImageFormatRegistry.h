// The format registry: one prototype of every registered format class, in registration
// order, from which new objects of the right class are made by format id, by the
// signature of a block of bytes, by a file's extension or by a file-section text. Every
// search walks the prototypes in order and the first match wins; a mask (an OR of format
// ids, 0xFFFFFFFF for all) leaves out the classes whose id shares no bit with it.
//
// The registry is filled while the program starts and only read afterwards, so it takes no
// lock; prototypes are never used for work, every use makes a new object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compat/base/types.h"
#include "imagelib/platform/TWideString.h"

class TImage;

inline constexpr uint32_t kAllImageFormats = 0xFFFFFFFFu;
// The two answers of ProbeMovieFile, in the same mask space as the format ids.
inline constexpr uint32_t kProbeMjpegAvi = 0x1000000u;
inline constexpr uint32_t kProbeOtherFile = 0x2000000u;

// The list itself, made empty on first use; its prototypes are deleted at exit.
std::vector<TImage*>& GetImageFormatRegistry();

// Keeps a new object made by the prototype's CreateInstance (the caller keeps its own) and
// gives the new count. A null prototype adds nothing.
int RegisterImageFormat(TImage* prototype);
TImage* GetImageFormat(int index);
int GetImageFormatCount();
// Takes the entry out of the list; the prototype is not deleted: whoever took it with
// GetImageFormat owns it now.
void UnregisterImageFormat(int index);
void ClearImageFormats();
// The given prototypes may be the registry's own: they are copied before the list is
// emptied. Gives the new count.
int ReplaceImageFormats(TImage* const* prototypes, int count);
// Deletes every prototype; runs at exit.
void DestroyImageFormatPrototypes();

// New objects, owned by the caller; null when no class matches (or for id 0).
TImage* CreateImageById(uint32_t id);
uint32_t DetectFormatByData(const void* bytes, size_t size, uint32_t mask);
// The first extension of the first class that claims the bytes; empty when none does.
const char16_t* GetExtensionByData(const void* bytes, size_t size, uint32_t mask);
TImage* CreateImageByData(const void* bytes, size_t size, uint32_t mask);
// The section from `offset`, `length` bytes (0: to the end of the file; cut at the end).
TImage* CreateImageForFileSection(const char16_t* path, uint64_t offset, uint32_t length, uint32_t mask);
// By extension; a missing file is still judged by its name, a folder never is. With
// sections allowed, a file-section text is judged by the section's bytes.
uint32_t DetectFormatByFileName(const char16_t* path, uint32_t mask, bool sectionAllowed);
// A decoder for the file: a section text by the section's bytes, else by the extension; a
// file under 32 bytes (or one that cannot be opened) gives none unless content sniffing is on,
// in which case the first 1024 bytes decide when any class claims them.
TImage* CreateImageForFile(const char16_t* path, uint32_t mask);
// CreateImageForFile, SetSource and Load (0); on failure *image is null and the result E_FAIL.
HRESULT LoadImageFile(const char16_t* path, TImage** image, uint32_t mask);
// A decoder for what a shell link or a shell item stands for: its file-system path, a folder
// shortcut followed to its target; none when that has no path or cannot be found.
TImage* CreateImageForLink(const char16_t* path, uint32_t mask);
// mask AND kProbeMjpegAvi for an AVI file whose first stream is MJPEG video, else mask AND
// kProbeOtherFile (also for files under 256 bytes or that cannot be read).
uint32_t ProbeMovieFile(const char16_t* path, uint32_t mask);
void SetSniffByContent(bool on);

// "path,offset,length" (see SectionText.h); each out-argument is written only when given.
bool ParseSectionSpec(const char16_t* text, TWideString* path, int64_t* offset, uint32_t* length);
