/* A complete small host for the LIN decoder plug-in, in C11 against the public header alone:
 * the example of docs/host-integration.md, built and run by the project's tests.
 *
 *   c_host PLUGIN CAPTURE.vcd [LDF]   decode a one-wire VCD capture and print every element
 *                                     of every registered layer as a JSON line
 *   c_host --settings PLUGIN [LDF]    print what the plug-in registers, in call order
 *
 * It loads the plug-in at run time, answers the six settings by their texts, serves the
 * capture as its transitions plus the closing sample, sizes the element arrays from their
 * bounds and reruns from layer 1 when a layer answers -1, keeps every block the plug-in
 * allocates until it is done with the instance, and collects element texts separately from
 * log lines. Exit status: 0 done, 1 the plug-in failed or stopped, 2 bad arguments or input. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "lin_decoder/lin_decoder.h"

/* ---- The capture: one channel as (time in ns, level) samples ---- */

typedef struct Samples {
  int64_t *time;
  int32_t *level;
  int64_t count;
  int64_t capacity;
} Samples;

static int addSample(Samples *s, int64_t time, int32_t level) {
  if (s->count == s->capacity) {
    const int64_t grown = s->capacity == 0 ? 1024 : 2 * s->capacity;
    int64_t *times = realloc(s->time, (size_t)grown * sizeof *times);
    if (times == NULL) {
      return 0;
    }
    s->time = times;
    int32_t *levels = realloc(s->level, (size_t)grown * sizeof *levels);
    if (levels == NULL) {
      return 0;
    }
    s->level = levels;
    s->capacity = grown;
  }
  s->time[s->count] = time;
  s->level[s->count] = level;
  s->count += 1;
  return 1;
}

/* Nanoseconds per VCD time unit as a fraction, from "$timescale 10 ns $end" and the like. */
static int timescaleFactor(const char *text, int64_t *numerator, int64_t *denominator) {
  long amount = 0;
  char unit[4] = {0};
  if (sscanf(text, "%ld %3s", &amount, unit) != 2 || amount <= 0) {
    return 0;
  }
  static const struct {
    const char *unit;
    int64_t numerator, denominator;
  } kUnits[] = {{"s", 1000000000, 1}, {"ms", 1000000, 1}, {"us", 1000, 1},
                {"ns", 1, 1},         {"ps", 1, 1000},    {"fs", 1, 1000000}};
  for (size_t i = 0; i < sizeof kUnits / sizeof kUnits[0]; ++i) {
    if (strcmp(unit, kUnits[i].unit) == 0) {
      *numerator = amount * kUnits[i].numerator;
      *denominator = kUnits[i].denominator;
      return 1;
    }
  }
  return 0;
}

/* Reads the first one-bit wire of a VCD file. The samples served to the plug-in are the
 * level at the first time stamp, every change of level, and a closing sample at the last
 * time stamp with the final level: the plug-in reacts only to changes, but it needs the
 * closing sample to end the capture's last high phase, or the last byte is lost. */
static int readVcd(const char *path, Samples *samples) {
  FILE *file = fopen(path, "r");
  if (file == NULL) {
    fprintf(stderr, "c_host: %s: cannot open the capture\n", path);
    return 0;
  }
  char line[512];
  char wire[64] = "";
  char timescale[64] = "1 ns";
  int inTimescale = 0;
  int definitions = 1;
  int64_t numerator = 1, denominator = 1, now = 0, last = 0;
  int32_t level = -1;
  int ok = 1;
  while (ok && fgets(line, sizeof line, file) != NULL) {
    if (definitions) {
      char code[64];
      if (strstr(line, "$timescale") != NULL || inTimescale) {
        const char *value = strstr(line, "$timescale");
        value = value != NULL ? value + strlen("$timescale") : line;
        while (*value == ' ' || *value == '\t') {
          ++value;
        }
        if (*value != '\0' && *value != '\n' && strncmp(value, "$end", 4) != 0) {
          snprintf(timescale, sizeof timescale, "%.63s", value);
        }
        inTimescale = strstr(line, "$end") == NULL;
      } else if (wire[0] == '\0' && sscanf(line, " $var wire 1 %63s", code) == 1) {
        snprintf(wire, sizeof wire, "%s", code);
      } else if (strstr(line, "$enddefinitions") != NULL) {
        definitions = 0;
        ok = wire[0] != '\0' && timescaleFactor(timescale, &numerator, &denominator);
      }
      continue;
    }
    if (line[0] == '#') {
      now = strtoll(line + 1, NULL, 10) * numerator / denominator;
      last = now;
    } else if ((line[0] == '0' || line[0] == '1' || line[0] == 'x' || line[0] == 'z') &&
               strncmp(line + 1, wire, strlen(wire)) == 0 &&
               (line[1 + strlen(wire)] == '\n' || line[1 + strlen(wire)] == '\0')) {
      const int32_t value = line[0] == '0' ? 0 : 1; /* x and z: the bus's recessive level */
      if (value != level) {
        ok = addSample(samples, now, value);
        level = value;
      }
    }
  }
  fclose(file);
  if (!ok || samples->count == 0) {
    fprintf(stderr, "c_host: %s: not a VCD capture with a one-bit wire\n", path);
    return 0;
  }
  return addSample(samples, last, level); /* the closing sample */
}

/* ---- The host ---- */

enum { kLayers = LIN_MAX_LAYER_COUNT };

typedef struct Layer {
  LayerDecoderFn decoder;
  LayerTextFn text;
  LayerNameFn names;
  struct PluginState *state;
  uint64_t elementSize;
  unsigned char *elements; /* the host's array of the latest run */
  int64_t count;
} Layer;

/* Memory handed to the plug-in: a list of blocks, released together when the host is done
 * with the instance (the plug-in never hands one back). */
typedef union BlockHeader {
  union BlockHeader *next;
  max_align_t alignment;
} BlockHeader;

typedef struct Host {
  HostServices services; /* first, so that the table's address is the host's */
  const char *ldfPath;
  int listSettings;
  const Samples *samples;
  BlockHeader *blocks;
  Layer layers[kLayers + 1];
  int32_t layerCount;
  int inText; /* 1 while a text or name function runs: putText is then element text */
  char text[4096];
  size_t textLength;
} Host;

static Host *self(HostServices *services) { return (Host *)(void *)services; }

static void *allocMemory(HostServices *services, uint64_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) {
    return NULL;
  }
  BlockHeader *block = malloc(sizeof(BlockHeader) + (size_t)size);
  if (block == NULL) {
    return NULL;
  }
  Host *host = self(services);
  block->next = host->blocks;
  host->blocks = block;
  return block + 1;
}

static void releaseMemory(Host *host) {
  while (host->blocks != NULL) {
    BlockHeader *next = host->blocks->next;
    free(host->blocks);
    host->blocks = next;
  }
}

static void setLayerCount(HostServices *services, int32_t count) {
  Host *host = self(services);
  host->layerCount = count;
  if (host->listSettings) {
    printf("layer count %d\n", (int)count);
  }
}

/* The settings are recognised by their texts, and a text whose kind is not the expected one
 * is left alone: the host would otherwise write into storage of another type. */
static int32_t registerSetting(HostServices *services, void *storage, const char *text,
                               int32_t kind) {
  Host *host = self(services);
  static const struct {
    const char *text;
    int32_t kind;
  } kKnown[] = {{LIN_SETTING_TEXT_CHANNEL, LIN_SETTING_CHANNEL},
                {LIN_SETTING_TEXT_LDF_PATH, LIN_SETTING_LDF_PATH},
                {LIN_SETTING_TEXT_NOENC_CHOICE, LIN_SETTING_NOENC_CHOICE},
                {LIN_SETTING_TEXT_COMPOSITE_CONFIG, LIN_SETTING_COMPOSITE_CONFIG},
                {LIN_SETTING_TEXT_JITTER_DIV, LIN_SETTING_JITTER_DIV},
                {LIN_SETTING_TEXT_MAX_SPIKE_TIME, LIN_SETTING_MAX_SPIKE_TIME}};
  int known = 0;
  for (size_t i = 0; i < sizeof kKnown / sizeof kKnown[0]; ++i) {
    known = known || (strcmp(text, kKnown[i].text) == 0 && kind == kKnown[i].kind);
  }
  if (!known || (storage == NULL) != (kind == LIN_SETTING_CHANNEL)) {
    fprintf(stderr, "c_host: setting \"%s\" with kind 0x%x%s is not one this host knows\n", text,
            (unsigned)kind, storage == NULL ? " and no storage" : "");
    return 0; /* the plug-in does not look at the result */
  }
  if (host->listSettings) {
    /* What the storage holds on entry is the plug-in's default. */
    printf("setting \"%s\" kind 0x%x ", text, (unsigned)kind);
    if (kind == LIN_SETTING_CHANNEL) {
      printf("no storage\n");
    } else if (kind == LIN_SETTING_LDF_PATH) {
      printf("char[%d] \"%s\"\n", LIN_LDF_PATH_SIZE, (const char *)storage);
    } else if (kind == LIN_SETTING_COMPOSITE_CONFIG) {
      printf("char[%d] \"%s\"\n", LIN_COMPOSITE_CONFIG_SIZE, (const char *)storage);
    } else if (kind == LIN_SETTING_NOENC_CHOICE) {
      printf("uint8_t %u\n", (unsigned)*(const uint8_t *)storage);
    } else if (kind == LIN_SETTING_JITTER_DIV) {
      int32_t value;
      memcpy(&value, storage, sizeof value);
      printf("int32_t %ld\n", (long)value);
    } else {
      int64_t value;
      memcpy(&value, storage, sizeof value);
      printf("int64_t %lld\n", (long long)value);
    }
  }
  /* The user's values; this host sets only the description file. Layers 2 and 3 are
   * registered only when this path is there when registerSetting returns. */
  if (kind == LIN_SETTING_LDF_PATH && host->ldfPath != NULL) {
    snprintf((char *)storage, LIN_LDF_PATH_SIZE, "%s", host->ldfPath);
  }
  return 1;
}

static int32_t isAbortRequested(HostServices *services) {
  (void)services;
  return 0; /* an interactive host answers 1 once the user asks to stop */
}

static void getSample(HostServices *services, int64_t index, int64_t *time, int32_t *level) {
  const Samples *samples = self(services)->samples;
  *time = samples->time[index];
  *level = samples->level[index];
}

static void appendText(Host *host, const char *text, size_t length) {
  const size_t room = sizeof host->text - 1 - host->textLength;
  length = length < room ? length : room;
  memcpy(host->text + host->textLength, text, length);
  host->textLength += length;
  host->text[host->textLength] = '\0';
}

/* Inside a text function a piece of the element's text; at any other time (the description
 * file's load, in layer 1) one log line without its newline. */
static void putText(HostServices *services, const char *text) {
  Host *host = self(services);
  if (host->inText) {
    appendText(host, text, strlen(text));
  } else {
    fprintf(stderr, "%s\n", text);
  }
}

static void printText(HostServices *services, const char *format, va_list arguments) {
  char piece[1024];
  const int length = vsnprintf(piece, sizeof piece, format, arguments);
  if (length > 0) {
    appendText(self(services), piece,
               (size_t)length < sizeof piece ? (size_t)length : sizeof piece - 1);
  }
}

static void setTextColor(HostServices *services, int32_t color) {
  (void)services;
  (void)color; /* a graphical host styles the text that follows (LinTextColor) */
}

static Layer *layerSlot(HostServices *services, int32_t layer, const char *what,
                        uint64_t elementSize) {
  Host *host = self(services);
  if (host->listSettings) {
    if (elementSize != 0) {
      printf("layer %d %s, elements of %llu bytes\n", (int)layer, what,
             (unsigned long long)elementSize);
    } else {
      printf("layer %d %s\n", (int)layer, what);
    }
  }
  return layer >= 1 && layer <= kLayers ? &host->layers[layer] : NULL;
}

static int32_t registerLayerDecoder(HostServices *services, LayerDecoderFn decoder,
                                    struct PluginState *state, uint64_t elementSize,
                                    int32_t layer) {
  Layer *slot = layerSlot(services, layer, "decoder", elementSize);
  if (slot == NULL) {
    return 0;
  }
  slot->decoder = decoder;
  slot->state = state;
  slot->elementSize = elementSize;
  return 1;
}

static int32_t registerLayerText(HostServices *services, LayerTextFn text,
                                 struct PluginState *state, int32_t layer) {
  Layer *slot = layerSlot(services, layer, "text", 0);
  (void)state;
  if (slot == NULL) {
    return 0;
  }
  slot->text = text;
  return 1;
}

static int32_t registerLayerNames(HostServices *services, LayerNameFn names,
                                  struct PluginState *state, int32_t layer) {
  Layer *slot = layerSlot(services, layer, "names", 0);
  (void)state;
  if (slot == NULL) {
    return 0;
  }
  slot->names = names;
  return 1;
}

/* Elements a layer can write at most: layer 1 one per falling edge, layer 2 one per layer-1
 * element, layer 3 up to 2 x layer 2 + 1, in an array that holds one more. */
static int64_t capacityBound(const Host *host, int layer) {
  if (layer == 1) {
    int64_t falling = 0;
    for (int64_t i = 1; i < host->samples->count; ++i) {
      falling += host->samples->level[i - 1] != 0 && host->samples->level[i] == 0;
    }
    return falling;
  }
  if (layer == 2) {
    return host->layers[1].count;
  }
  return 2 * host->layers[2].count + 2;
}

/* Runs the registered layers in ascending order. On -1 the layer's array is doubled and the
 * run starts again at layer 1: layer 2 extends the database that layer 1 builds, so a layer
 * must never be repeated on its own. Result: 1 decoded, 0 failed or stopped. */
static int runLayers(Host *host) {
  int64_t minimum[kLayers + 1] = {0};
  for (;;) {
    int repeat = 0;
    for (int n = 1; n <= kLayers && !repeat; ++n) {
      Layer *layer = &host->layers[n];
      if (layer->decoder == NULL) {
        continue;
      }
      int64_t capacity = capacityBound(host, n);
      capacity = capacity > minimum[n] ? capacity : minimum[n];
      /* The array of the previous attempt goes: its run is replaced by this one. */
      free(layer->elements);
      layer->count = 0;
      layer->elements = malloc((size_t)(capacity > 0 ? capacity : 1) * layer->elementSize);
      if (layer->elements == NULL) {
        fprintf(stderr, "c_host: no memory for %lld elements of layer %d\n", (long long)capacity,
                n);
        return 0;
      }
      const Layer *below = &host->layers[n - 1];
      const int64_t result = n == 1 ? layer->decoder(&host->services, layer->elements, capacity,
                                                     NULL, host->samples->count, layer->state)
                                    : layer->decoder(&host->services, layer->elements, capacity,
                                                     below->elements, below->count, layer->state);
      if (result == -1) {
        minimum[n] = capacity > 0 ? 2 * capacity : 1;
        repeat = 1;
      } else if (result < 0) {
        fprintf(stderr, "c_host: layer %d failed (%lld)%s\n", n, (long long)result,
                n == 1 ? ": see the description file's messages above" : "");
        return 0;
      } else {
        layer->count = result;
      }
    }
    if (!repeat) {
      return 1;
    }
  }
}

static void printJsonText(const char *text) {
  putchar('"');
  for (const unsigned char *c = (const unsigned char *)text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') {
      printf("\\%c", *c);
    } else if (*c < 0x20) {
      printf("\\u%04x", *c);
    } else {
      putchar(*c);
    }
  }
  putchar('"');
}

/* Every element of every layer, layer by layer, as
 * {"layer":L,"index":I,"start":T,"text":"...","label":"..."} (label for layer 3 only).
 * Text functions run after the whole run, on the latest run's elements. */
static void printElements(Host *host) {
  for (int n = 1; n <= kLayers; ++n) {
    const Layer *layer = &host->layers[n];
    for (int64_t i = 0; layer->decoder != NULL && i < layer->count; ++i) {
      const void *element = layer->elements + (size_t)i * layer->elementSize;
      int64_t start; /* every element record begins with its start time */
      memcpy(&start, element, sizeof start);
      host->textLength = 0;
      host->text[0] = '\0';
      host->inText = 1;
      layer->text(&host->services, element, layer->state);
      const char *label =
          layer->names != NULL ? layer->names(&host->services, element, layer->state) : NULL;
      host->inText = 0;
      printf("{\"layer\":%d,\"index\":%lld,\"start\":%lld,\"text\":", n, (long long)i,
             (long long)start);
      printJsonText(host->text);
      if (label != NULL) {
        printf(",\"label\":");
        printJsonText(label);
      }
      printf("}\n");
    }
  }
}

static ProtoInterfaceFn loadPlugin(const char *path, void **library) {
  ProtoInterfaceFn entry = NULL;
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  *library = module;
  if (module != NULL) {
    FARPROC symbol = GetProcAddress(module, "PROTO_Interface");
    memcpy(&entry, &symbol, sizeof entry);
  }
#else
  *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (*library != NULL) {
    void *symbol = dlsym(*library, "PROTO_Interface");
    memcpy(&entry, &symbol, sizeof entry); /* object to function pointer, as POSIX allows */
  }
#endif
  if (entry == NULL) {
    fprintf(stderr, "c_host: %s: not a plug-in library with PROTO_Interface\n", path);
  }
  return entry;
}

static void unloadPlugin(void *library) {
  if (library == NULL) {
    return;
  }
#if defined(_WIN32)
  FreeLibrary((HMODULE)library);
#else
  dlclose(library);
#endif
}

int main(int argc, char **argv) {
  const int listSettings = argc >= 2 && strcmp(argv[1], "--settings") == 0;
  const int first = listSettings ? 2 : 1;
  const int needed = listSettings ? 1 : 2;
  if (argc - first < needed || argc - first > needed + 1) {
    fprintf(stderr, "usage: c_host PLUGIN CAPTURE.vcd [LDF]\n"
                    "       c_host --settings PLUGIN [LDF]\n");
    return 2;
  }
  const char *pluginPath = argv[first];
  const char *capturePath = listSettings ? NULL : argv[first + 1];
  const char *ldfPath = argc - first > needed ? argv[argc - 1] : NULL;
  if (ldfPath != NULL && strlen(ldfPath) >= LIN_LDF_PATH_SIZE) {
    fprintf(stderr, "c_host: %s: the path is longer than the plug-in's %d bytes\n", ldfPath,
            LIN_LDF_PATH_SIZE - 1);
    return 2;
  }

  Samples samples = {0};
  if (capturePath != NULL && !readVcd(capturePath, &samples)) {
    free(samples.time);
    free(samples.level);
    return 2;
  }
  void *library = NULL;
  ProtoInterfaceFn entry = loadPlugin(pluginPath, &library);
  if (entry == NULL) {
    unloadPlugin(library);
    free(samples.time);
    free(samples.level);
    return 2;
  }

  Host *host = calloc(1, sizeof *host);
  int status = 1;
  if (host != NULL) {
    host->ldfPath = ldfPath;
    host->listSettings = listSettings;
    host->samples = &samples;
    HostServices *s = &host->services;
    s->interfaceVersion = LIN_INTERFACE_VERSION_2;
    s->allocMemory = allocMemory;
    s->freeMemory = NULL; /* never called */
    s->setLayerCount = setLayerCount;
    s->registerSetting = registerSetting;
    s->isAbortRequested = isAbortRequested;
    s->getSample = getSample;
    s->putText = putText;
    s->printText = printText;
    s->setTextColor = setTextColor;
    s->registerLayerDecoder = registerLayerDecoder;
    s->registerLayerText = registerLayerText;
    s->registerLayerNames = registerLayerNames;
    /* Slots 13 to 18 stay null: the plug-in never calls them. */
    if (entry(s, 0) != 1) {
      fprintf(stderr, "c_host: the plug-in could not set itself up (no memory)\n");
    } else if (listSettings) {
      printf("pluginVersion %d\n", (int)s->pluginVersion);
      status = 0;
    } else if (runLayers(host)) {
      printElements(host);
      status = 0;
    }
    /* Done with the instance: now, and only now, its memory can go. */
    for (int n = 1; n <= kLayers; ++n) {
      free(host->layers[n].elements);
    }
    releaseMemory(host);
    free(host);
  }
  unloadPlugin(library);
  free(samples.time);
  free(samples.level);
  return status;
}
