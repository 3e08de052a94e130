/* The interface between a host application and the LIN decoder plug-in.
 *
 * A host compiles against this header only: it fills a HostServices table, calls the one
 * exported function PROTO_Interface, and then calls the decoders, text and name functions
 * the plug-in registers through the table. The element records below are the layouts the
 * decoders write into the host's arrays; their sizes on 64-bit targets are fixed (32, 56 and
 * 88 bytes) because the host allocates the arrays from the sizes given at registration.
 *
 * What a host can rely on, in brief (docs/host-integration.md has each rule with its reasons
 * and a complete host in C):
 * - Call order: PROTO_Interface once per instance; then, per run, the registered decoders in
 *   ascending layer order (1, 2, 3), each over its whole input; text and name functions only
 *   for elements of the latest run, between runs.
 * - Samples: getSample serves indexes 0 to count-1 (count = layer 1's inputCount), read in
 *   ascending order. Serve every sample, or the first sample, every transition and a closing
 *   sample at the capture's end; without the closing sample the last byte is lost.
 * - Time unit: nanoseconds. The default spike limit (12800) and the bit timing assume it.
 * - Settings: registered in the order of the LIN_SETTING_TEXT_* constants; write the user's
 *   value into `storage` before registerSetting returns (sizes and types below). Its result
 *   is not examined. Layers 2 and 3 are registered only when "<ldf>" holds a path on return.
 * - Results: count written; -1 the array is too small: enlarge it and rerun from layer 1;
 *   -2 stopped (abort requested) or failed (memory, description file; see the log lines).
 *   Arrays that always suffice: layer 1 one element per falling edge, layer 2 one per
 *   layer-1 element, layer 3 2 x layer-2 count + 2 (it writes up to 2 x + 1).
 * - Memory: keep every allocMemory block until the instance is dropped; the plug-in never
 *   hands one back (the log buffer may be regrown in any run, the latest run's database
 *   serves the text functions). Layer-3 elements point into the layer-2 array, and
 *   FrameElement.configText and data.external into allocMemory blocks: keep them in place.
 * - isAbortRequested is polled once every 255 input items (samples for layer 1).
 * - putText inside a text function is element text; at any other time it is a log line.
 * - freeMemory and slots 13 to 18 are never called and may be null; all others are needed.
 * - Threads: no globals, no locks, no threads of its own. Separate instances may run in
 *   separate threads; one instance takes one call at a time, and callbacks must not call
 *   back into the plug-in.
 *
 * The header compiles as C11 and as C++20. */
#ifndef LIN_DECODER_LIN_DECODER_H
#define LIN_DECODER_LIN_DECODER_H

#include <stdarg.h>
#include <stdint.h>

#include "lin_decoder/lin_decoder_version.h" /* LIN_DECODER_VERSION_*: the release */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(LIN_DECODER_BUILDING)
#define LIN_DECODER_EXPORT __declspec(dllexport)
#else
#define LIN_DECODER_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define LIN_DECODER_EXPORT __attribute__((visibility("default")))
#else
#define LIN_DECODER_EXPORT
#endif

struct HostServices;
struct PluginState; /* opaque to the host */
struct PluginLog;   /* opaque to the host: the plug-in's log, owner of its containers */
struct LdfFrame;    /* opaque to the host: database records that layer-3 elements refer to */
struct LdfNode;

/* Decoder: fills `output` (room for `capacity` elements) from `input` (`inputCount`
 * elements of the layer below; layer 1 gets no input and `inputCount` is the number of
 * samples). Returns the number of elements written, -1 when the output array is too small,
 * -2 when the host asked to stop or memory or the description file failed. */
typedef int64_t (*LayerDecoderFn)(struct HostServices *host, void *output, int64_t capacity,
                                  const void *input, int64_t inputCount, struct PluginState *state);
/* Text function: writes the text of one element through setTextColor, putText and printText. */
typedef void (*LayerTextFn)(struct HostServices *host, const void *element,
                            struct PluginState *state);
/* Name function (layer 3): the label of one element, a NUL-terminated text owned by the plug-in. */
typedef const char *(*LayerNameFn)(struct HostServices *host, const void *element,
                                   struct PluginState *state);

/* The host's table of services. The first argument of every slot is the table itself.
 * Slots 13 to 18 belong to the host's wider interface; the plug-in never calls them. */
typedef struct HostServices {
  int32_t interfaceVersion; /* LinInterfaceVersion: which slots the table has */
  /* 1: storage of `size` bytes, or null when out of memory; never handed back. */
  void *(*allocMemory)(struct HostServices *host, uint64_t size);
  /* 2: never called by the plug-in; may be null. */
  void (*freeMemory)(struct HostServices *host, void *memory);
  /* 3: called once, with 3, when layers 2 and 3 are registered. */
  void (*setLayerCount)(struct HostServices *host, int32_t count);
  /* 4: registers a setting; the current value is in `storage` on return and kept current
   * (see LIN_SETTING_TEXT_*). `storage` is null for "<channel>". The result is ignored. */
  int32_t (*registerSetting)(struct HostServices *host, void *storage, const char *settingText,
                             int32_t kind);
  /* 5: nonzero asks the running decoder to stop (it then returns -2); polled once every
   * 255 input items. */
  int32_t (*isAbortRequested)(struct HostServices *host);
  /* 6: sample `index` of the chosen channel: its time in ns (never decreasing) and level
   * (0 low/dominant, 1 high/recessive). The last index is the capture's closing sample. */
  void (*getSample)(struct HostServices *host, int64_t index, int64_t *time, int32_t *level);
  /* 7: inside a text function a piece of element text; at any other time a log line
   * (without newline). */
  void (*putText)(struct HostServices *host, const char *text);
  /* 8: a printf-style piece of element text. */
  void (*printText)(struct HostServices *host, const char *format, va_list arguments);
  /* 9: the style of the element text that follows (LinTextColor). */
  void (*setTextColor)(struct HostServices *host, int32_t color);
  /* 10 to 12: layer registration; the results are not examined. */
  int32_t (*registerLayerDecoder)(struct HostServices *host, LayerDecoderFn decoder,
                                  struct PluginState *state, uint64_t elementSize, int32_t layer);
  int32_t (*registerLayerText)(struct HostServices *host, LayerTextFn text,
                               struct PluginState *state, int32_t layer);
  int32_t (*registerLayerNames)(struct HostServices *host, LayerNameFn names,
                                struct PluginState *state, int32_t layer);
  /* 13 to 18: never called by the plug-in and may be null; 16 and 17 exist from interface
   * version 2 on. */
  int32_t (*hostSlot13)(struct HostServices *host, int64_t a, int64_t b, int32_t c, int32_t d,
                        int32_t e, int32_t f);
  int32_t (*hostSlot14)(struct HostServices *host, int64_t a, int64_t b, int32_t c);
  int32_t (*hostSlot15)(struct HostServices *host, int64_t a, int64_t b, int32_t c);
  int32_t (*hostSlot16)(struct HostServices *host, int64_t a, int64_t b, int32_t c);
  int32_t (*hostSlot17)(struct HostServices *host, int64_t a, int64_t b, int32_t c);
  int32_t (*hostSlot18)(struct HostServices *host, int64_t a, int32_t b, int64_t c, int64_t d);
  /* Written by the plug-in: LIN_PLUGIN_VERSION when interfaceVersion is 2 or more; not
   * touched otherwise. It names the interface revision, not the release. */
  int32_t pluginVersion;
} HostServices;

/* The exported entry point. Returns 1 when registered, -1 when the plug-in's state or its
 * log buffer could not be allocated (then nothing was registered). `reserved` is ignored. */
LIN_DECODER_EXPORT int32_t PROTO_Interface(HostServices *host, int32_t reserved);
typedef int32_t (*ProtoInterfaceFn)(HostServices *host, int32_t reserved);

/* setTextColor codes. */
enum LinTextColor {
  LIN_COLOR_BIT_LAYER = 1,    /* layer 1: labels, byte value */
  LIN_COLOR_FRAME_HEADER = 2, /* layer 2: frame header */
  LIN_COLOR_CONTENT = 3,      /* layer 3: ordinary content */
  LIN_COLOR_REMARK = 17,      /* "databyte: "; layer-2 data bytes; layer-3 remarks */
  LIN_COLOR_HEADLINE = 18,    /* layer 3: frame name or ID, diagnostic headline */
  LIN_COLOR_ERROR = 19,       /* errors, all layers */
  LIN_COLOR_ASCII = 20,       /* layer 3: ASCII signal text */
  LIN_COLOR_SIGNAL = 30,      /* layer 2: gap before errors; layer 3: signal label and value */
  LIN_COLOR_ASCII_GAP = 33    /* layer 3: between ASCII pieces */
};

/* HostServices.interfaceVersion values. A version-1 table has slots 1 to 15 and 18; the
 * plug-in reads only slots 1 to 12 of it and leaves pluginVersion alone. A version-2 table
 * has all eighteen slots and pluginVersion. */
enum LinInterfaceVersion { LIN_INTERFACE_VERSION_1 = 1, LIN_INTERFACE_VERSION_2 = 2 };

/* The value the plug-in writes into pluginVersion (interface version 2 and later). */
enum { LIN_PLUGIN_VERSION = 2 };

/* Setting kind codes passed to registerSetting. */
enum LinSettingKind {
  LIN_SETTING_CHANNEL = 0x100,
  LIN_SETTING_LDF_PATH = 0x700,
  LIN_SETTING_NOENC_CHOICE = 0x1600,
  LIN_SETTING_COMPOSITE_CONFIG = 0x1700,
  LIN_SETTING_JITTER_DIV = 0x1200,
  LIN_SETTING_MAX_SPIKE_TIME = 0x1400
};

/* The six settings' texts, in the order of registration, with the storage each one gets.
 * A host recognises a setting by its text and writes the user's value into the storage
 * before registerSetting returns; where it writes nothing the default stands. */
#define LIN_SETTING_TEXT_CHANNEL "<channel>"                  /* no storage: the host's channel */
#define LIN_SETTING_TEXT_LDF_PATH "<ldf>"                     /* char[LIN_LDF_PATH_SIZE], "" */
#define LIN_SETTING_TEXT_NOENC_CHOICE "SHOWnoenc,HIDEnoenc"   /* uint8_t index, LIN_NOENC_SHOW */
#define LIN_SETTING_TEXT_COMPOSITE_CONFIG "<compositeConfig>" /* char[300], "" */
#define LIN_SETTING_TEXT_JITTER_DIV "<jitterSyncFieldDiv>"    /* int32_t, 200 */
#define LIN_SETTING_TEXT_MAX_SPIKE_TIME "<maxSpikeTime>"      /* int64_t in ns, 12800 */

enum {
  LIN_SETTING_COUNT = 6,
  /* Storage of the text settings in bytes, terminating NUL included. */
  LIN_LDF_PATH_SIZE = 260,
  LIN_COMPOSITE_CONFIG_SIZE = 300,
  /* Items of "SHOWnoenc,HIDEnoenc": list signals without an encoding type, or leave them out. */
  LIN_NOENC_SHOW = 0,
  LIN_NOENC_HIDE = 1,
  /* Defaults the plug-in writes into the storage just before registering each setting. */
  LIN_DEFAULT_JITTER_SYNC_FIELD_DIV = 200,
  LIN_DEFAULT_MAX_SPIKE_TIME = 12800, /* ns: 12.8 us */
  /* Layers registered: 1 always; 2 and 3 only with a description file. */
  LIN_MAX_LAYER_COUNT = 3,
  /* isAbortRequested is polled once every this many input items (samples for layer 1). */
  LIN_ABORT_POLL_INTERVAL = 255,
  /* FrameElement data bytes held inline (data.bytes); longer frames use data.external. */
  LIN_FRAME_INLINE_DATA_BYTES = 8
};

/* A growable array of fixed-size elements that doubles as a queue; its storage comes from
 * the host through `owner`. Live element i is slot head + i; head + count <= capacity. */
typedef struct DynBuffer {
  struct PluginLog *owner; /* the plug-in's log, through whose host it allocates */
  int32_t status;          /* 0 ok, 1 disabled, 2 memory exhausted */
  uint8_t *data;           /* storage of `capacity` elements */
  uint64_t head;           /* slot of the first live element */
  uint64_t count;          /* number of live elements */
  uint64_t capacity;       /* storage size in elements */
  uint64_t elementSize;    /* bytes per element */
} DynBuffer;

/* ---- Layer 1: bit layer ---- */

enum BitElementKind { breakField = 0, syncField = 1, dataByte = 2 };
enum BitElementFlag { stopBitError = 0x01, undefinedBitValue = 0x02 };

typedef struct BitElement {
  int64_t startTime; /* break: start of the low phase; sync/data: falling edge of the start bit */
  int64_t endTime;   /* break: end of the low phase; sync: end of its start bit's low phase;
                        data: end of the stop-bit cell */
  int32_t kind;      /* BitElementKind */
  int32_t flags;     /* BitElementFlag bits; 0 for break and sync fields */
  uint8_t value;     /* the data byte; 0 for break and sync fields */
} BitElement;

/* ---- Layer 2: frame layer ---- */

enum FrameElementFlag {
  physicalBitError = 0x01,     /* PID, data or checksum byte had a bit-layer error */
  pidError = 0x02,             /* the PID's parity bits do not match its identifier */
  frameIncomplete = 0x04,      /* fewer data bytes than the frame's length, or no checksum */
  idNotDefined = 0x08,         /* no frame holds the identifier at the element's generation */
  checksumError = 0x10,        /* received checksum differs from the computed one */
  eventTriggeredStatus = 0x60, /* two-bit field, (flags & 0x60) / 0x20 */
  headerless = 0x80            /* bytes that arrived without a header */
};

/* eventTriggeredStatus values, (flags & eventTriggeredStatus) / 0x20. */
enum EventTriggeredStatus {
  eventTriggeredValid = 0,
  eventTriggeredNoAssociatedFrames = 1,
  eventTriggeredBadPidParity = 2,
  eventTriggeredUnknownFrame = 3
};

/* Diagnostic classification of a frame (FrameElement.diagClass). */
enum DiagClass {
  notDiagnostic = 0,
  configRequest = 1,
  configRequestOther = 2,
  configResponseMatched = 3,
  negativeResponse = 4,
  configResponseNoTarget = 5,
  responseWithoutRequest = 6,
  configResponseOther = 7,
  transportSingleFrame = 8,
  transportFirstFrame = 9,
  transportConsecutiveFrame = 10,
  transportBadPci = 11
};

typedef struct FrameElement {
  int64_t startTime;         /* break's start, or the first byte's start when headerless */
  int64_t endTime;           /* end of the last bit-layer element of the frame */
  uint32_t configGeneration; /* configuration generation in force when the frame began */
  uint8_t flags;             /* FrameElementFlag bits */
  uint8_t diagClass;         /* DiagClass */
  char *configText;          /* null, or the text of the configuration change this frame caused */
  uint8_t frameId;           /* identifier 0..63; the raw PID byte when pidError is set */
  uint16_t dataCount;        /* data bytes received, checksum not counted */
  union {
    uint8_t bytes[LIN_FRAME_INLINE_DATA_BYTES]; /* dataCount <= 8: the data bytes */
    uint8_t *external;                          /* dataCount > 8: dataCount bytes in host memory */
  } data;
  uint8_t checksum; /* checksum byte as received; 0 when none arrived */
} FrameElement;

/* ---- Layer 3: signal and diagnostic layer ---- */

enum SignalElementFlag {
  frameError = 0x01,       /* one faulty frame, or a transport frame with a bad PCI */
  pduSequenceError = 0x02, /* segmented PDU interrupted, or consecutive frame with no PDU open */
  pduCounterError = 0x04,  /* wrong sequence number; errorFrameNumber says where */
  idleElement = 0x08,      /* only as the whole value: an idle gap */
  unusedTraffic = 0x10     /* bytes without a header; always with frameError */
};

typedef struct SignalElement {
  int64_t startTime;            /* first frame's start; idle: end of the frame before the gap */
  uint8_t flags;                /* SignalElementFlag bits, or exactly idleElement */
  uint16_t errorFrameNumber;    /* with pduCounterError: position of the wrong frame (first = 1) */
  const struct LdfFrame *frame; /* database frame of the first frame, or null */
  const struct LdfNode *node;   /* diagnostic elements: the node addressed by the NAD, or null */
  DynBuffer frameElements;      /* const FrameElement * entries, in input order */
} SignalElement;

#if defined(__cplusplus)
#define LIN_STATIC_ASSERT static_assert
#else
#define LIN_STATIC_ASSERT _Static_assert
#endif
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
LIN_STATIC_ASSERT(sizeof(BitElement) == 32, "BitElement crosses the host boundary as 32 bytes");
LIN_STATIC_ASSERT(sizeof(FrameElement) == 56, "FrameElement crosses the host boundary as 56 bytes");
LIN_STATIC_ASSERT(sizeof(SignalElement) == 88,
                  "SignalElement crosses the host boundary as 88 bytes");
#endif
#undef LIN_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* LIN_DECODER_LIN_DECODER_H */
