// IntStack: the parser's stack of open contexts.
#include <cstring>

#include "support/support.h"

namespace {

constexpr char kStackStatusTexts[3][20] = {"ok", "disabled", "memory exhausted"};
constexpr uint64_t kItemSize = sizeof(int32_t);

} // namespace

// If the allocation fails, capacity is 0 and pushInt will refuse every value.
int initStack(IntStack *stack, uint64_t capacity, PluginLog *owner) {
  stack->owner = owner;
  stack->status = kStatusOk;
  stack->top = 0;
  stack->items = static_cast<int32_t *>(ownerAlloc(owner, kItemSize * capacity));
  if (stack->items == nullptr) {
    stack->status = kStatusMemoryExhausted;
    stack->capacity = 0;
    return 0;
  }
  stack->capacity = capacity;
  return 1;
}

void releaseStack(IntStack *stack) {
  PluginLog *owner = stack->owner;
  stack->owner = nullptr;
  stack->status = kStatusDisabled;
  if (owner != nullptr) {
    ownerFree(owner, stack->items);
  }
  stack->items = nullptr;
  stack->top = 0;
  stack->capacity = 0;
}

const char *stackStatusText(const IntStack *stack) {
  const int32_t status = stack->status;
  return status >= 0 && status <= 2 ? kStackStatusTexts[status] : kStackStatusTexts[2];
}

// A full stack doubles its storage first, so 8 items become room for 16. If that fails, the
// existing items and the capacity stay as they were and only the status changes.
int pushInt(IntStack *stack, int32_t value) {
  if (stack->top + 1 > stack->capacity) {
    // Doubling a capacity of 0 would give no room, and a released stack has no owner to allocate
    // through.
    if (stack->owner == nullptr || stack->capacity == 0) {
      stack->status = kStatusMemoryExhausted;
      return 0;
    }
    const uint64_t capacity = 2 * stack->capacity;
    auto *items = static_cast<int32_t *>(ownerAlloc(stack->owner, kItemSize * capacity));
    if (items == nullptr) {
      stack->status = kStatusMemoryExhausted;
      return 0;
    }
    // The old items must be copied before the pointer is replaced.
    std::memcpy(items, stack->items, kItemSize * stack->top);
    ownerFree(stack->owner, stack->items);
    stack->items = items;
    stack->capacity = capacity;
  }
  stack->items[stack->top] = value;
  stack->top += 1;
  return 1;
}

// An empty stack returns 0 and leaves both the output and the status untouched.
int popInt(IntStack *stack, int32_t *out) {
  if (stack->top == 0) {
    return 0;
  }
  stack->top -= 1;
  *out = stack->items[stack->top];
  return 1;
}

// Depth counts down from the top: after pushing 4, 7 and 9, depth 0 gives 9, depth 2 gives 4, and
// depth 3 returns 0 without writing the output.
int peekInt(const IntStack *stack, int32_t *out, uint64_t depth) {
  if (stack->top == 0 || depth >= stack->top) {
    return 0;
  }
  *out = stack->items[stack->top - 1 - depth];
  return 1;
}
