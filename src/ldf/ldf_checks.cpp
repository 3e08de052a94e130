// The consistency pass over a parsed description file.
#include "ldf/ldf_checks.h"

#include <cstdint>

#include "ldf/ldf_database.h"

namespace {

constexpr uint64_t kWorkStackCapacity = 20;

// Nodes older than LIN 2.0 only know the classic checksum.
constexpr uint8_t kFirstEnhancedProtocolMajor = 2;

// A node name for a message; a node index without record still prints as text.
const char *printableNodeName(const LdfDatabase *db, uint64_t node) {
  const char *name = nodeName(db, node);
  return name != nullptr ? name : "";
}

// Follows a slave node through the composite nodes it belongs to, to the node record that
// stands for it on the bus. 1 with that record's index in *reached; 0 when the chain reaches the
// master or an index without record, or closes on itself: such a chain never leads to a proper
// slave. A chain longer than the number of nodes must have revisited one, so the step count
// bounds it.
int compositeNodeOf(const LdfDatabase *db, uint64_t start, uint64_t *reached) {
  const uint64_t steps = bufferCount(&db->nodes);
  uint64_t index = start;
  for (uint64_t step = 0; step <= steps; ++step) {
    const LdfNode *node = nodeAt(db, index);
    if (node == nullptr) {
      return 0;
    }
    if (node->kind != kNodeLogical) {
      *reached = index;
      return 1;
    }
    index = node->compositeNode;
  }
  return 0;
}

// 1 when the walk ends at a node record whose attributes were parsed completely.
int slaveNodeIsDefined(const LdfDatabase *db, uint64_t start) {
  uint64_t reached = 0;
  if (!compositeNodeOf(db, start, &reached)) {
    return 0;
  }
  return nodeAt(db, reached)->kind != kNodeDeclared ? 1 : 0;
}

void checkSlaveNodes(LdfDatabase *db) {
  for (uint64_t i = 1; nodeAt(db, i) != nullptr; ++i) {
    if (!slaveNodeIsDefined(db, i)) {
      logPrintf(db->owner, "ERROR: slave node '%s' is not properly defined!\n",
                nodeAt(db, i)->name);
    }
  }
}

// A node that cannot send or read the enhanced checksum: the master of a pre-2.0 file, a
// completely described slave whose LIN_protocol is below 2.0, or a slave without an attribute
// block in a pre-2.0 file. LIN 1.x files have no Node_attributes at all, so their slaves speak
// the file's protocol; without this, every frame the master sends to them would be taken as
// enhanced and show a checksum error.
int nodeIsPre20(const LdfDatabase *db, uint64_t index) {
  const int filePre20 = db->protocolMajor < kFirstEnhancedProtocolMajor ? 1 : 0;
  if (index == 0) {
    return filePre20;
  }
  const LdfNode *node = nodeAt(db, index);
  if (node == nullptr) {
    return 0;
  }
  if (node->kind == kNodeAttributesParsed) {
    return node->protocolMajor < kFirstEnhancedProtocolMajor ? 1 : 0;
  }
  return node->kind == kNodeDeclared ? filePre20 : 0;
}

// A LIN 1.x node can only send the classic checksum, so a frame it publishes is classic
// whoever reads it; otherwise a 1.3 slave answering a 2.x master would show a checksum error
// in every frame. The publisher counts by the same rule as a subscriber, taken at the node record
// that stands for it on the bus; a broken chain of logical nodes leaves the model as it is (the
// slave-node check reports it).
int publisherIsPre20(const LdfDatabase *db, uint64_t publisher) {
  if (publisher == 0) {
    return nodeIsPre20(db, 0);
  }
  uint64_t reached = 0;
  if (!compositeNodeOf(db, publisher, &reached)) {
    return 0;
  }
  return nodeIsPre20(db, reached);
}

// Publisher agreement of an unconditional (or sporadic-carried) frame and its signals, and
// the classic checksum when the frame is sent or any signal is read by a pre-2.0 node.
void checkFrameSignals(LdfDatabase *db, LdfFrame *frame) {
  if (publisherIsPre20(db, frame->publisher)) {
    frame->checksumModel = kChecksumClassic;
  }
  const uint64_t entries = bufferCount(&frame->entries);
  for (uint64_t e = 0; e < entries; ++e) {
    const auto *entry = static_cast<const FrameEntry *>(elementAt(&frame->entries, e));
    const LdfSignal *signal = signalAt(db, entry->index);
    if (signal == nullptr || (signal->flags & kSignalDefined) == 0) {
      continue;
    }
    if (frame->publisher != signal->publisher) {
      logPrintf(db->owner,
                "ERROR: publisher of frame '%s' and signal '%s' don't match: ('%s' != '%s')!\n",
                frame->name, signal->name, printableNodeName(db, frame->publisher),
                printableNodeName(db, signal->publisher));
      continue;
    }
    if (frame->checksumModel == kChecksumClassic) {
      continue;
    }
    const uint64_t subscribers = bufferCount(&signal->subscribers);
    for (uint64_t s = 0; s < subscribers; ++s) {
      const uint64_t subscriber =
          *static_cast<const uint64_t *>(elementAt(&signal->subscribers, s));
      if (nodeIsPre20(db, subscriber)) {
        frame->checksumModel = kChecksumClassic;
        break;
      }
    }
  }
}

// Returns 0 when the work stack cannot take another event-triggered frame.
int checkFrames(LdfDatabase *db, IntStack *eventTriggered) {
  for (uint64_t i = 0; frameAt(db, i) != nullptr; ++i) {
    LdfFrame *frame = frameAt(db, i);
    if (frame->defined == 0) {
      logPrintf(db->owner, "ERROR: frame '%s' is not properly defined!\n", frame->name);
      continue;
    }
    switch (frame->frameType) {
    case kFrameEventTriggered:
      if (!pushInt(eventTriggered, static_cast<int32_t>(i))) {
        return 0;
      }
      break;
    case kFrameUnconditional:
    case kFrameSporadicCarried:
      checkFrameSignals(db, frame);
      break;
    default:
      break; // diagnostic frames and frames of no known type carry nothing to check
    }
  }
  return 1;
}

// An event-triggered frame answers with one of its associated frames, so all of them must
// share length and checksum model; the first one sets both for the event-triggered frame.
void completeEventTriggeredFrame(LdfDatabase *db, LdfFrame *frame) {
  uint8_t length = 0;
  uint8_t checksumModel = kChecksumUnset;
  int haveReference = 0;
  const uint64_t entries = bufferCount(&frame->entries);
  for (uint64_t e = 0; e < entries; ++e) {
    const auto *entry = static_cast<const FrameEntry *>(elementAt(&frame->entries, e));
    const LdfFrame *associated = frameAt(db, entry->index);
    if (associated == nullptr) {
      continue;
    }
    if (!haveReference) {
      length = associated->length;
      checksumModel = associated->checksumModel;
      haveReference = 1;
    } else if (associated->length != length || associated->checksumModel != checksumModel) {
      logPrintf(db->owner,
                "ERROR: frame '%s' can't be added to event triggered frame '%s'. Either length "
                "or checksum type does NOT match!\n",
                associated->name, frame->name);
    }
  }
  frame->length = length;
  frame->checksumModel = checksumModel;
}

void checkSignals(LdfDatabase *db) {
  for (uint64_t i = 0; signalAt(db, i) != nullptr; ++i) {
    const LdfSignal *signal = signalAt(db, i);
    if ((signal->flags & kSignalDefined) == 0) {
      logPrintf(db->owner, "ERROR: signal '%s' is not properly defined!\n", signal->name);
    }
  }
}

void checkEncodingTypes(LdfDatabase *db) {
  for (uint64_t i = 0; encodingTypeAt(db, i) != nullptr; ++i) {
    const LdfEncodingType *type = encodingTypeAt(db, i);
    if (type->defined == 0) {
      logPrintf(db->owner, "ERROR: singal encoding type '%s' is not properly defined!\n",
                type->name);
    }
  }
}

} // namespace

int checkDatabase(LdfDatabase *db, int compositeConfigFound) {
  IntStack eventTriggered;
  if (!initStack(&eventTriggered, kWorkStackCapacity, db->owner)) {
    return 0;
  }
  checkSlaveNodes(db);
  if (!checkFrames(db, &eventTriggered)) {
    return 0;
  }
  // Last pushed first: event-triggered frames are completed in descending frame order.
  int32_t frameIndex = 0;
  while (popInt(&eventTriggered, &frameIndex)) {
    completeEventTriggeredFrame(db, frameAt(db, static_cast<uint64_t>(frameIndex)));
  }
  checkSignals(db);
  checkEncodingTypes(db);
  // An empty setting selects no configuration, so there is nothing that could be missing.
  if (!compositeConfigFound && db->compositeConfigName != nullptr &&
      db->compositeConfigName[0] != '\0') {
    logPrintf(db->owner,
              "WARNING: declared composite configuration name '%s' could not be found in LDF!\n",
              db->compositeConfigName);
  }
  return 1;
}

uint8_t settledChecksumModel(const LdfFrame *frame) {
  return frame->checksumModel == kChecksumClassic ? kChecksumClassic : kChecksumEnhanced;
}
