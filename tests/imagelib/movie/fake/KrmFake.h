/* The stand-in for the outside media-object library: its media objects, the C tables of
 * their slots, and the record of what a caller did with them, which the tests read through
 * the export KrmFakeGetState.
 *
 * A "video" for this library is a text file: the line KRMFAKE, then key=value lines
 * (width, height, aspect_x, aspect_y, rate_num, rate_den, frames, duration, kind, state,
 * value5, value7, value8, value19, flag20, pattern=solid|orientation, create_result,
 * read_result, format_result, sub_result, create_delay_ms). Frame n of a solid video is
 * the colour B = n & 0xFF, G = (n >> 8) & 0xFF, R = 0x80 | ((n >> 16) & 0x7F); an
 * orientation video has a red top half and a blue bottom half. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KrmObject KrmObject;
typedef struct KrmSubObject KrmSubObject;

enum { kKrmMediaSlots = 27, kKrmSubSlots = 24, kKrmMaxEvents = 64, kKrmPathBytes = 1024 };

/* Media slot n is member n. */
typedef struct KrmMediaTable {
  uint32_t (*Op0)(KrmObject*);
  void (*Release)(KrmObject*);
  uint32_t (*Unused2)(KrmObject*);
  uint32_t (*Unused3)(KrmObject*);
  int32_t (*GetState)(KrmObject*);
  uint32_t (*GetValue5)(KrmObject*);
  uint32_t (*GetDuration)(KrmObject*);
  uint32_t (*GetValue7)(KrmObject*);
  uint32_t (*GetValue8)(KrmObject*);
  KrmSubObject* (*GetSubObjectA)(KrmObject*, uint32_t index);
  KrmSubObject* (*GetSubObjectB)(KrmObject*, uint32_t index);
  uint32_t (*GetAspectX)(KrmObject*);
  uint32_t (*GetAspectY)(KrmObject*);
  uint32_t (*GetRateNumerator)(KrmObject*);
  uint32_t (*GetRateDenominator)(KrmObject*);
  uint64_t (*GetTotalFrames)(KrmObject*);
  uint32_t (*GetVideoKind)(KrmObject*);
  uint32_t (*GetWidth)(KrmObject*);
  uint32_t (*GetHeight)(KrmObject*);
  uint32_t (*GetValue19)(KrmObject*);
  uint8_t (*GetFlag20)(KrmObject*);
  uint32_t (*ReadFrame)(KrmObject*, uint32_t frameLow, uint32_t frameHigh, void* info, void* pixels,
                        uint32_t* size, void* work);
  uint32_t (*Unused22)(KrmObject*);
  /* The output-format slot before major version 7. */
  uint32_t (*SetOutputFormat23)(KrmObject*, uint32_t width, uint32_t height, void* format);
  uint32_t (*Unused24)(KrmObject*);
  uint32_t (*Unused25)(KrmObject*);
  /* The output-format slot from major version 7 on. */
  uint32_t (*SetOutputFormat26)(KrmObject*, uint32_t width, uint32_t height, void* format);
} KrmMediaTable;

typedef uint32_t (*KrmSubValueFn)(KrmSubObject*, uint32_t value);

typedef struct KrmSubTable {
  KrmSubValueFn slots[kKrmSubSlots];
} KrmSubTable;

enum { kKrmEventCreate = 1, kKrmEventRelease = 2 };

/* Library codes of the stand-in. */
enum {
  kKrmErrorOpen = 0x80040001u,
  kKrmErrorNotMovie = 0x80040002u,
  kKrmErrorBufferSize = 0x80040003u,
  kKrmErrorWrongSlot = 0x80040005u,
};

typedef struct KrmFakeState {
  uint32_t major, minor;                      /* the version this build behaves as */
  uint32_t workRecordSize, formatRecordSize;  /* the record sizes it reads and writes */
  uint32_t mediaCalls[kKrmMediaSlots];
  uint32_t subCalls[2][kKrmSubSlots]; /* [0] sub-object A, [1] sub-object B */
  uint32_t subValue[2];
  uint32_t wrongSlotCalls; /* slots this version never has the caller use */
  uint32_t badArguments;   /* e.g. an output flag above 1 for a 3.x or 4.x library */
  uint32_t creates, releases, live, maxConcurrentCreates;
  uint32_t createReserved; /* the export's third argument (5.0 and later) */
  char lastPath[kKrmPathBytes];
  uint32_t outWidth, outHeight, outMode, outFlag;
  uint32_t formatTailZero;  /* the format record was zero after its two fields */
  uint32_t workZeroOnEntry; /* the work record came in all zero */
  uint32_t frameLow, frameHigh, sizeIn, sizeOut, infoGiven;
  uint32_t eventCount;
  uint32_t events[kKrmMaxEvents]; /* kind << 24 | object serial */
} KrmFakeState;

typedef void (*KrmFakeGetStateFn)(KrmFakeState* out);

#ifdef __cplusplus
}
#endif
