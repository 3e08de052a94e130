/* A host written in C11 against the public header alone: it loads the plug-in with dlopen,
 * calls PROTO_Interface and checks that the six settings arrive in order, with their kinds,
 * their storage and the defaults in that storage. Exit status 0 when all holds. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lin_decoder/lin_decoder.h"

/* Acts as a minimal host whose callbacks do most of the checking while the plug-in's entry
   function runs. main fills a HostServices table with these callbacks and calls the entry once;
   registerSetting then compares each call with the next row of kExpected, and the layer callbacks
   check what is registered for layer 1. State is shared through three file-level counters, because
   every callback ignores its host argument. A mismatch is printed and counted by fail without
   stopping the run, so main can check the totals afterwards and turn them into the exit status. */
enum { kSettings = 6 };

typedef struct Expected {
  const char *text;
  int32_t kind;
  /* Must be exactly 0 or 1, because it is compared with the result of a != test. */
  int hasStorage;
} Expected;

static const Expected kExpected[kSettings] = {
    {"<channel>", LIN_SETTING_CHANNEL, 0},
    {"<ldf>", LIN_SETTING_LDF_PATH, 1},
    {"SHOWnoenc,HIDEnoenc", LIN_SETTING_NOENC_CHOICE, 1},
    {"<compositeConfig>", LIN_SETTING_COMPOSITE_CONFIG, 1},
    {"<jitterSyncFieldDiv>", LIN_SETTING_JITTER_DIV, 1},
    {"<maxSpikeTime>", LIN_SETTING_MAX_SPIKE_TIME, 1},
};

/* Index of the next expected row as well as the number of settings accepted so far; it stops at
   kSettings. */
static int settingCount = 0;
static int failures = 0;
static int layers = 0;

static void fail(const char *what, const char *detail) {
  fprintf(stderr, "c_host: %s: %s\n", what, detail);
  failures += 1;
}

static void *allocMemory(HostServices *host, uint64_t size) {
  (void)host;
  /* malloc(0) may return NULL, which would look like a failed allocation, so an empty request gets
     one byte. */
  return malloc(size == 0 ? 1 : (size_t)size);
}
/* Releases nothing: blocks from allocMemory stay valid until the process exits. */
static void freeMemory(HostServices *host, void *memory) {
  (void)host;
  (void)memory;
}
static void setLayerCount(HostServices *host, int32_t count) {
  (void)host;
  (void)count;
  fail("setLayerCount", "called without a description file");
}
static int32_t registerSetting(HostServices *host, void *storage, const char *text, int32_t kind) {
  (void)host;
  /* Checked before the table is indexed, so a seventh call is reported instead of reading past
     kExpected. */
  if (settingCount >= kSettings) {
    fail("registerSetting", "more than six settings");
    return 1;
  }
  /* The index advances even when the checks below fail, so one skipped setting makes the later
     ones show up as out of order too. */
  const Expected *want = &kExpected[settingCount++];
  if (strcmp(text, want->text) != 0) {
    fail("setting out of order", text);
  }
  if (kind != want->kind) {
    fail("wrong kind", text);
  }
  if ((storage != NULL) != want->hasStorage) {
    fail("wrong storage", text);
  }
  /* The channel setting has no storage, so there is no default to read and the code below may
     dereference the pointer. */
  if (storage == NULL) {
    return 1;
  }
  /* The default is in the storage when the setting is registered. */
  if (kind == LIN_SETTING_LDF_PATH || kind == LIN_SETTING_COMPOSITE_CONFIG) {
    if (((const char *)storage)[0] != '\0') {
      fail("text setting not empty", text);
    }
  } else if (kind == LIN_SETTING_NOENC_CHOICE) {
    if (*(const uint8_t *)storage != 0) {
      fail("choice not SHOWnoenc", text);
    }
  } else if (kind == LIN_SETTING_JITTER_DIV) {
    int32_t value;
    /* Copying the bytes avoids assuming that the untyped pointer is aligned for an int32_t. */
    memcpy(&value, storage, sizeof value);
    if (value != 200) {
      fail("default not 200", text);
    }
  } else if (kind == LIN_SETTING_MAX_SPIKE_TIME) {
    /* This default is 64 bits wide, unlike the 32-bit jitter divisor, so the local's type decides
       how many bytes are read. */
    int64_t value;
    memcpy(&value, storage, sizeof value);
    if (value != 12800) {
      fail("default not 12800", text);
    }
  }
  return 1;
}
static int32_t isAbortRequested(HostServices *host) {
  (void)host;
  return 0;
}
static void getSample(HostServices *host, int64_t index, int64_t *time, int32_t *level) {
  (void)host;
  *time = index;
  *level = 1;
}
static void putText(HostServices *host, const char *text) {
  (void)host;
  (void)text;
}
static void printText(HostServices *host, const char *format, va_list arguments) {
  (void)host;
  (void)format;
  (void)arguments;
}
static void setTextColor(HostServices *host, int32_t color) {
  (void)host;
  (void)color;
}
static int32_t registerLayerDecoder(HostServices *host, LayerDecoderFn decoder,
                                    struct PluginState *state, uint64_t elementSize,
                                    int32_t layer) {
  (void)host;
  (void)state;
  /* The element size is compared with this C compiler's own BitElement, so a layout of another
     size on the plug-in's side is caught here. */
  if (decoder == NULL || layer != 1 || elementSize != sizeof(BitElement)) {
    fail("registerLayerDecoder", "not the bit layer with 32-byte elements");
  }
  /* Counts wrong registrations as well, so main's check for exactly one layer is separate from the
     argument check above. */
  layers += 1;
  return 1;
}
static int32_t registerLayerText(HostServices *host, LayerTextFn text, struct PluginState *state,
                                 int32_t layer) {
  (void)host;
  (void)state;
  if (text == NULL || layer != 1) {
    fail("registerLayerText", "not the bit layer");
  }
  return 1;
}
/* Reaching this callback is itself a failure, because the description file setting is left at its
   empty default. */
static int32_t registerLayerNames(HostServices *host, LayerNameFn names, struct PluginState *state,
                                  int32_t layer) {
  (void)host;
  (void)names;
  (void)state;
  (void)layer;
  fail("registerLayerNames", "called without a description file");
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_host LIBRARY\n");
    return 2;
  }
  /* RTLD_NOW resolves all symbols at load time, so a missing dependency fails here and not in the
     middle of a callback; RTLD_LOCAL keeps the plug-in's symbols out of later lookups. */
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "c_host: %s\n", dlerror());
    return 1;
  }
  ProtoInterfaceFn entry;
  void *symbol = dlsym(library, "PROTO_Interface");
  /* ISO C defines no conversion from an object pointer to a function pointer, so the bits are
     copied; this relies on both having the same size, as POSIX systems do. */
  memcpy(&entry, &symbol, sizeof entry);
  if (entry == NULL) {
    fprintf(stderr, "c_host: no PROTO_Interface in %s\n", argv[1]);
    return 1;
  }
  HostServices host;
  /* Clears pluginVersion too, which is not set below, so finding 2 there after the call shows that
     the entry wrote it. */
  memset(&host, 0, sizeof host);
  host.interfaceVersion = 2;
  host.allocMemory = allocMemory;
  host.freeMemory = freeMemory;
  host.setLayerCount = setLayerCount;
  host.registerSetting = registerSetting;
  host.isAbortRequested = isAbortRequested;
  host.getSample = getSample;
  host.putText = putText;
  host.printText = printText;
  host.setTextColor = setTextColor;
  host.registerLayerDecoder = registerLayerDecoder;
  host.registerLayerText = registerLayerText;
  host.registerLayerNames = registerLayerNames;
  const int32_t result = entry(&host, 0);
  if (result != 1) {
    fail("PROTO_Interface", "did not answer 1");
  }
  /* registerSetting never counts past six, so a difference here can only mean too few. */
  if (settingCount != kSettings) {
    fail("registerSetting", "fewer than six settings");
  }
  if (layers != 1) {
    fail("layers", "not exactly the bit layer");
  }
  if (host.pluginVersion != 2) {
    fail("pluginVersion", "not 2");
  }
  if (failures == 0) {
    printf("c_host: six settings in order with their kinds and defaults, layer 1 registered\n");
  }
  /* Status 1 covers load errors and failed checks; 2 is kept for wrong usage. */
  return failures == 0 ? 0 : 1;
}
