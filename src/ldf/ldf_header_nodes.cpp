// Actions of the file header, the Nodes and Node_attributes sections and the selected
// composite configuration; the grammar in ldf_parser.cpp says which token runs which. The
// node attributes are what node-configuration tracking starts from: each node's initial NAD,
// its configured NAD (the first entry of its NAD history), product identification and
// configurable frames.
#include <cstring>

#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "ldf/ldf_parser_internal.h"

namespace {

constexpr const char *kFirstVersionWithProductId = "2.0";

// Sets what comes next and accepts the token.
int expect(LDFParser *parser, uint32_t classes) {
  parser->expected = classes;
  return kHookTaken;
}

int expect(LDFParser *parser, uint32_t classes, int32_t subState) {
  parser->subState = subState;
  return expect(parser, classes);
}

// The node whose attribute block is open; null when there is none.
LdfNode *currentNode(const LDFParser *parser) {
  return nodeAt(parser->database, parser->currentRecord);
}

uint8_t nadToken(LDFParser *parser) { return fit8Bits(parser, tokenNumber(parser)); }

// LIN protocol of a node later than 2.0, which writes configurable frames without message ids.
bool protocolAfter20(const LdfNode *node) {
  return node->protocolMajor > 2 || (node->protocolMajor == 2 && node->protocolMinor != 0);
}

// True when making `logical` a part of `composite` would close a loop of logical nodes
// (a node listed inside itself, directly or through other composite nodes): resolving such a
// node to its composite node would never end.
bool wouldLoop(const LdfDatabase *db, uint64_t composite, uint64_t logical) {
  uint64_t limit = bufferCount(&db->nodes) + 1;
  uint64_t node = composite;
  for (uint64_t steps = 0; steps <= limit; ++steps) {
    if (node == logical) {
      return true;
    }
    const LdfNode *record = nodeAt(db, node);
    if (record == nullptr || record->kind != kNodeLogical) {
      return false;
    }
    node = record->compositeNode;
  }
  return true;
}

} // namespace

// ---- statements ----

int startNodeAttributes(LDFParser *parser) {
  uint64_t index = 0;
  if (nodeOfToken(parser, &index) == 0) {
    return failMemory(parser);
  }
  const LdfNode *node = nodeAt(parser->database, index);
  if (node == nullptr) {
    // The master has no node record, so it has no attribute block either.
    return kHookNotTaken;
  }
  if (node->kind == kNodeAttributesParsed) {
    warnNodeDefined(parser);
    parser->resultKind = kResultDuplicate;
    return kHookNotTaken;
  }
  if (node->kind == kNodeLogical) {
    warnNodeDefinedAs(parser, "logical");
    parser->resultKind = kResultDuplicate;
    return kHookNotTaken;
  }
  parser->currentRecord = index;
  return kHookTaken;
}

// The attribute keyword decides the context: NODE_ATTRIBUTE_DEF + its number.
int startAttribute(LDFParser *parser) {
  uint32_t keyword = lookupKeyword(tokenText(parser), parser->tokenLength, kNodeAttributeKeywords);
  const LdfNode *node = currentNode(parser);
  if (keyword == 0 || node == nullptr) {
    return kHookNotTaken;
  }
  uint32_t context = NODE_ATTRIBUTE_DEF + keyword;
  parser->context = context;
  if (context >= NODEATTRIBUTEDEF_PRODUCT_ID && node->protocolMajor < 2) {
    warnVersionFeature(parser, kFirstVersionWithProductId);
  }
  if (context > NODEATTRIBUTEDEF_CONFIGURABLE_FRAMES) {
    // Diagnostic timing and fault-state attributes do not matter for decoding.
    parser->resultKind = kResultIgnore;
    return kHookNotTaken;
  }
  if (context == NODEATTRIBUTEDEF_CONFIGURABLE_FRAMES) {
    parser->context = protocolAfter20(node) ? NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V21
                                            : NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20;
    return expect(parser, kClassOpenBrace);
  }
  return expect(parser, kClassEquals, 0);
}

int addConfigurableFrame(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  uint64_t frame = 0;
  if (frameOfToken(parser, &frame) == 0) {
    return failMemory(parser);
  }
  // The frame table may have moved, the node table not; the node is reached again anyway.
  node = currentNode(parser);
  auto *entry = static_cast<ConfigurableFrame *>(appendElements(&node->configurableFrames, 1));
  if (entry == nullptr) {
    return failMemory(parser);
  }
  entry->frame = frame;
  entry->messageId = 0;
  parser->currentEntry = bufferCount(&node->configurableFrames) - 1;
  return kHookTaken;
}

// The composite node's index is kept in the step for the logical nodes it lists.
int startCompositeNode(LDFParser *parser) {
  uint64_t index = 0;
  if (nodeOfToken(parser, &index) == 0) {
    return failMemory(parser);
  }
  parser->currentRecord = index;
  parser->subState = static_cast<int32_t>(index);
  return kHookTaken;
}

int addLogicalNode(LDFParser *parser) {
  LdfDatabase *db = parser->database;
  uint64_t index = 0;
  if (nodeOfToken(parser, &index) == 0) {
    return failMemory(parser);
  }
  auto composite = static_cast<uint64_t>(static_cast<uint32_t>(parser->subState));
  LdfNode *node = nodeAt(db, index);
  if (node == nullptr || node->kind != kNodeDeclared || wouldLoop(db, composite, index)) {
    // The master, a node with its own attributes, a node already logical elsewhere, or one
    // that would be part of itself: it stays what it is.
    warnNodeDefinedAs(parser, "physical");
  } else {
    node->kind = kNodeLogical;
    node->compositeNode = composite;
  }
  return kHookTaken;
}

// ---- header ----

int markHeaderSeen(LDFParser *parser) {
  parser->headerSeen = 1;
  return kHookTaken;
}

int storeProtocolVersion(LDFParser *parser) {
  LdfDatabase *db = parser->database;
  return versionAction(parser, &db->protocolMajor, &db->protocolMinor);
}

int storeLanguageVersion(LDFParser *parser) {
  LdfDatabase *db = parser->database;
  return versionAction(parser, &db->languageMajor, &db->languageMinor);
}

int storeLinSpeed(LDFParser *parser) {
  floatValue(parser, &parser->database->linSpeed);
  return kHookTaken;
}

int storeChannelName(LDFParser *parser) {
  copyToken(parser, parser->database->channelName, kNameCopyLength);
  return kHookTaken;
}

// ---- Nodes ----

int storeMasterName(LDFParser *parser) {
  copyToken(parser, parser->database->masterName, kNameCopyLength);
  return kHookTaken;
}

int storeTimeBase(LDFParser *parser) {
  floatValue(parser, &parser->database->masterTimeBase);
  return kHookTaken;
}

int storeJitter(LDFParser *parser) {
  floatValue(parser, &parser->database->masterJitter);
  return kHookTaken;
}

int addSlave(LDFParser *parser) {
  uint64_t index = 0;
  return nodeOfToken(parser, &index) != 0 ? kHookTaken : failMemory(parser);
}

// ---- composite configurations ----

int selectConfiguration(LDFParser *parser) {
  char name[kNameCopyLength + 1];
  tokenName(parser, name);
  const char *selected = parser->database->compositeConfigName;
  if (selected == nullptr || std::strncmp(name, selected, kNameCompareLength) != 0) {
    // Another configuration than the selected one: its block is skipped silently.
    parser->resultKind = kResultIgnore;
    return kHookNotTaken;
  }
  return kHookTaken;
}

int markConfigurationFound(LDFParser *parser) {
  parser->compositeConfigFound = 1;
  return kHookTaken;
}

// ---- node attributes ----

int storeNodeProtocol(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  return versionAction(parser, &node->protocolMajor, &node->protocolMinor);
}

int storeConfiguredNad(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  uint8_t nad = nadToken(parser);
  if (assignNad(parser->database, parser->currentRecord, nad, 0) == 0) {
    return failMemory(parser);
  }
  // The node is addressed by its configured NAD until the bus reassigns it.
  node->initialNad = nad;
  return kHookTaken;
}

int storeInitialNad(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  node->initialNad = nadToken(parser);
  return kHookTaken;
}

// product_id = supplier , function [, variant] ;
int storeSupplierId(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  node->supplierId = fit16Bits(parser, tokenNumber(parser));
  return kHookTaken;
}

int storeFunctionId(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  node->functionId = fit16Bits(parser, tokenNumber(parser));
  return kHookTaken;
}

int storeVariant(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  node->variant = fit8Bits(parser, tokenNumber(parser));
  return kHookTaken;
}

int storeResponseError(LDFParser *parser) {
  if (currentNode(parser) == nullptr) {
    return kHookNotTaken;
  }
  uint64_t signal = 0;
  if (signalOfToken(parser, &signal) == 0) {
    return failMemory(parser);
  }
  LdfNode *node = currentNode(parser);
  node->responseErrorSignal = signal;
  node->responseErrorGiven = 1;
  return kHookTaken;
}

// frame = message id ;
int storeMessageId(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  uint16_t messageId = fit16Bits(parser, tokenNumber(parser));
  auto *entry =
      static_cast<ConfigurableFrame *>(elementAt(&node->configurableFrames, parser->currentEntry));
  if (entry != nullptr) {
    entry->messageId = messageId;
  }
  return kHookTaken;
}

int markNodeAttributesParsed(LDFParser *parser) {
  LdfNode *node = currentNode(parser);
  if (node != nullptr) {
    node->kind = kNodeAttributesParsed;
  }
  return kHookTaken;
}
