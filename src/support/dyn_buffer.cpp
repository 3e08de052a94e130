// DynBuffer and the storage helpers shared by every container.
#include <cstring>

#include "support/support.h"

namespace {

// One copy of the status table per container kind, each entry a fixed 20-byte slot.
constexpr char kBufferStatusTexts[3][20] = {"ok", "disabled", "memory exhausted"};

} // namespace

void *ownerAlloc(PluginLog *owner, uint64_t size) {
  HostServices *host = owner->host;
  return host->allocMemory(host, size);
}

void ownerFree(PluginLog *, void *) {}

int inRange(uint32_t value, uint32_t low, uint32_t high) {
  return low <= value && (high == 0 || value < high) ? 1 : 0;
}

// The owner's host must already be set, because the allocation goes through it; initLog stores the
// host before calling here. When the allocation fails, the owner is kept but capacity stays 0, and
// growBuffer refuses such a buffer.
int initBuffer(DynBuffer *buf, uint64_t elementSize, uint64_t capacity, PluginLog *owner) {
  buf->owner = owner;
  buf->status = kStatusOk;
  buf->head = 0;
  buf->count = 0;
  buf->data = static_cast<uint8_t *>(ownerAlloc(owner, elementSize * capacity));
  if (buf->data == nullptr) {
    buf->status = kStatusMemoryExhausted;
    buf->capacity = 0;
    buf->elementSize = elementSize;
    return 0;
  }
  buf->capacity = capacity;
  buf->elementSize = elementSize;
  return 1;
}

// Clearing the owner and the capacity makes growBuffer fail from here on, and a second release
// skips ownerFree.
void releaseBuffer(DynBuffer *buf) {
  PluginLog *owner = buf->owner;
  buf->owner = nullptr;
  buf->status = kStatusDisabled;
  if (owner != nullptr) {
    ownerFree(owner, buf->data);
  }
  buf->data = nullptr;
  buf->head = 0;
  buf->count = 0;
  buf->capacity = 0;
  buf->elementSize = 0;
}

const char *bufferStatusText(const DynBuffer *buf) {
  const int32_t status = buf->status;
  // A status outside 0 to 2 is shown as slot 2, so the index stays within the table.
  return status >= 0 && status <= 2 ? kBufferStatusTexts[status] : kBufferStatusTexts[2];
}

void clearBuffer(DynBuffer *buf) {
  buf->head = 0;
  buf->count = 0;
}

// Elements are dropped by advancing head, without moving bytes; compactBuffer or growBuffer later
// reclaims the gap. With 5 live elements, n = 2 leaves 3 and returns 2, while n = 9 empties the
// buffer and returns 5.
uint64_t consumeFront(DynBuffer *buf, uint64_t n) {
  if (n < buf->count) {
    buf->head += n;
    buf->count -= n;
    return n;
  }
  const uint64_t former = buf->count;
  buf->head = 0;
  buf->count = 0;
  return former;
}

// A minimum of 0 asks for one doubling; otherwise capacity doubles until it suffices, so 300 with
// a minimum of 750 becomes 1200. A failure changes only the status, leaving the elements in place.
int growBuffer(DynBuffer *buf, uint64_t minimum) {
  if (buf->owner == nullptr || buf->capacity == 0) {
    // A released or never-created buffer has nothing to double.
    buf->status = kStatusMemoryExhausted;
    return 0;
  }
  if (minimum == 0) {
    minimum = 2 * buf->capacity;
  }
  uint64_t capacity = buf->capacity;
  while (capacity < minimum) {
    // Without this check the doubling could wrap to 0 and the loop would never end.
    if (capacity > UINT64_MAX / 2) {
      buf->status = kStatusMemoryExhausted;
      return 0;
    }
    capacity *= 2;
  }
  // A wrapped byte count would yield a block too small for the copy below.
  if (buf->elementSize != 0 && capacity > UINT64_MAX / buf->elementSize) {
    buf->status = kStatusMemoryExhausted;
    return 0;
  }
  auto *storage = static_cast<uint8_t *>(ownerAlloc(buf->owner, capacity * buf->elementSize));
  if (storage == nullptr) {
    buf->status = kStatusMemoryExhausted;
    return 0;
  }
  // The live elements land at the start of the new storage, which is why head becomes 0.
  if (buf->count != 0) {
    std::memcpy(storage, buf->data + buf->head * buf->elementSize, buf->count * buf->elementSize);
  }
  ownerFree(buf->owner, buf->data);
  buf->data = storage;
  buf->head = 0;
  buf->capacity = capacity;
  return 1;
}

int compactBuffer(DynBuffer *buf) {
  if (buf->head == 0) {
    return 0;
  }
  if (buf->count != 0) {
    // Source and destination overlap when head is smaller than count, hence memmove.
    std::memmove(buf->data, buf->data + buf->head * buf->elementSize,
                 buf->count * buf->elementSize);
  }
  buf->head = 0;
  return 1;
}

// The count stays unchanged, so a caller can write first and commit later with appendElements, as
// logPrintfV does. With capacity 10, head 6 and count 3, n = 1 fits as is, n = 4 compacts and n =
// 8 grows to 20. Compacting or growing moves the elements, so fetch earlier element pointers
// again.
void *reserveTail(DynBuffer *buf, uint64_t n) {
  if (buf->head + buf->count + n <= buf->capacity) {
    // Room after the live elements already.
  } else if (buf->count + n <= buf->capacity) {
    compactBuffer(buf);
  } else if (growBuffer(buf, buf->count + n) == 0) {
    return nullptr;
  }
  return buf->data + (buf->head + buf->count) * buf->elementSize;
}

void *appendElementsSlow(DynBuffer *buf, uint64_t n) {
  void *tail = reserveTail(buf, n);
  if (tail != nullptr) {
    buf->count += n;
  }
  return tail;
}

int copyElements(const DynBuffer *buf, void *destination, uint64_t index, uint64_t n) {
  // Subtracting instead of adding index and n keeps a huge n from wrapping past the check.
  if (index > buf->count || n > buf->count - index) {
    return 0;
  }
  if (n != 0) {
    std::memcpy(destination, buf->data + (buf->head + index) * buf->elementSize,
                n * buf->elementSize);
  }
  return 1;
}
