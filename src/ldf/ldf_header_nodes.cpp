// Context actions of the file header, the Nodes and Node_attributes sections and the selected
// composite configuration. The node attributes are what node-configuration tracking starts
// from: each node's initial NAD, its configured NAD (the first entry of its NAD history),
// product identification and configurable frames.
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

uint8_t nadToken(LDFParser *parser) {
  int32_t value = 0;
  numberValue(parser, &value);
  return fit8Bits(parser, value);
}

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

// ---- statement actions ----

int nodesStatement(LDFParser *parser) {
  if (tokenIs(parser, "Master")) {
    parser->context = NODES_MASTERDEF;
    return expect(parser, kClassColon, 0);
  }
  if (tokenIs(parser, "Slaves")) {
    parser->context = NODES_SLAVESDEF;
    return expect(parser, kClassColon, 0);
  }
  return kHookNotTaken;
}

int nodeAttributesStatement(LDFParser *parser) {
  LdfDatabase *db = parser->database;
  char name[kNameCopyLength + 1];
  copyToken(parser, name, kNameCopyLength);
  uint64_t index = 0;
  if (findOrAddNode(db, name, &index) == 0) {
    return failMemory(parser);
  }
  const LdfNode *node = nodeAt(db, index);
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
  parser->context = NODE_ATTRIBUTE_DEF;
  return expect(parser, kClassOpenBrace);
}

int attributeStatement(LDFParser *parser) {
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

int configurableFrameStatement(LDFParser *parser, uint32_t stackTop) {
  LdfDatabase *db = parser->database;
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  char name[kNameCopyLength + 1];
  copyToken(parser, name, kNameCopyLength);
  uint64_t frame = 0;
  if (findOrAddFrame(db, name, &frame) == 0) {
    return failMemory(parser);
  }
  auto *entry = static_cast<ConfigurableFrame *>(appendElements(&node->configurableFrames, 1));
  if (entry == nullptr) {
    return failMemory(parser);
  }
  entry->frame = frame;
  entry->messageId = 0;
  parser->currentEntry = bufferCount(&node->configurableFrames) - 1;
  parser->context = stackTop;
  if (stackTop == NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20) {
    return expect(parser, kClassEquals);
  }
  return expect(parser, kClassSemicolon);
}

int compositeSectionStatement(LDFParser *parser) {
  if (!tokenIs(parser, "configuration")) {
    return kHookDropped;
  }
  parser->context = COMPOSITENODE_CONFIGURATION;
  return expect(parser, kClassIdentifier);
}

int compositeNodeStatement(LDFParser *parser) {
  char name[kNameCopyLength + 1];
  copyToken(parser, name, kNameCopyLength);
  uint64_t index = 0;
  if (findOrAddNode(parser->database, name, &index) == 0) {
    return failMemory(parser);
  }
  parser->currentRecord = index;
  parser->subState = static_cast<int32_t>(index);
  parser->context = COMPOSITENODE_DEF;
  return expect(parser, kClassOpenBrace);
}

int logicalNodeStatement(LDFParser *parser) {
  LdfDatabase *db = parser->database;
  char name[kNameCopyLength + 1];
  copyToken(parser, name, kNameCopyLength);
  uint64_t index = 0;
  if (findOrAddNode(db, name, &index) == 0) {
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
  parser->context = COMPOSITENODE_DEF;
  if (languageBefore21(parser)) {
    // Older files separate logical nodes by "," and close the list with "}" directly.
    parser->closeAllowed = kClassCloseBrace;
    return expect(parser, kClassComma);
  }
  return expect(parser, kClassComma | kClassSemicolon);
}

// ---- class actions, one function per context ----

int versionStatement(LDFParser *parser, uint32_t handlerClass, uint8_t *major, uint8_t *minor) {
  if (handlerClass == kClassEquals) {
    return expect(parser, kClassString);
  }
  if (handlerClass == kClassString) {
    if (versionAction(parser, major, minor) == 0) {
      return kHookNotTaken;
    }
    return expect(parser, kClassSemicolon);
  }
  return kHookNotTaken;
}

int speedAction(LDFParser *parser, uint32_t handlerClass) {
  if (handlerClass == kClassEquals) {
    return expect(parser, kClassFloat);
  }
  if (handlerClass == kClassFloat) {
    floatValue(parser, &parser->database->linSpeed);
    return expect(parser, kClassKbps);
  }
  return kHookNotTaken;
}

int channelNameAction(LDFParser *parser, uint32_t handlerClass) {
  if (handlerClass == kClassEquals) {
    return expect(parser, kClassString);
  }
  if (handlerClass == kClassString) {
    copyToken(parser, parser->database->channelName, kNameCopyLength);
    return expect(parser, kClassSemicolon);
  }
  return kHookNotTaken;
}

// Master : name , time base ms , jitter ms ;
int masterAction(LDFParser *parser, uint32_t handlerClass) {
  LdfDatabase *db = parser->database;
  int32_t step = parser->subState;
  switch (handlerClass) {
  case kClassColon:
    return expect(parser, kClassIdentifier);
  case kClassIdentifier:
    if (step != 0) {
      return kHookNotTaken;
    }
    copyToken(parser, db->masterName, kNameCopyLength);
    return expect(parser, kClassComma, 1);
  case kClassComma:
    return step == 1 || step == 2 ? expect(parser, kClassFloat) : kHookNotTaken;
  case kClassFloat:
    if (step == 1) {
      floatValue(parser, &db->masterTimeBase);
      return expect(parser, kClassMs);
    }
    if (step == 2) {
      floatValue(parser, &db->masterJitter);
      return expect(parser, kClassMs);
    }
    return kHookNotTaken;
  case kClassMs:
    if (step == 1) {
      return expect(parser, kClassComma, 2);
    }
    if (step == 2) {
      return expect(parser, kClassSemicolon, 3);
    }
    return kHookNotTaken;
  default:
    return kHookNotTaken;
  }
}

// Slaves : name , name , ... ;
int slavesAction(LDFParser *parser, uint32_t handlerClass) {
  switch (handlerClass) {
  case kClassColon:
  case kClassComma:
    return expect(parser, kClassIdentifier);
  case kClassIdentifier: {
    char name[kNameCopyLength + 1];
    copyToken(parser, name, kNameCopyLength);
    uint64_t index = 0;
    if (findOrAddNode(parser->database, name, &index) == 0) {
      return failMemory(parser);
    }
    return expect(parser, kClassComma | kClassSemicolon);
  }
  default:
    return kHookNotTaken;
  }
}

int protocolAction(LDFParser *parser, uint32_t handlerClass, LdfNode *node) {
  if (handlerClass == kClassEquals) {
    // Older files write the node's protocol as a bare number, later ones as a string.
    return expect(parser, languageBefore21(parser) ? kClassFloat : kClassString);
  }
  if (handlerClass == kClassString) {
    if (versionAction(parser, &node->protocolMajor, &node->protocolMinor) == 0) {
      return kHookNotTaken;
    }
    return expect(parser, kClassSemicolon);
  }
  return kHookNotTaken;
}

int configuredNadAction(LDFParser *parser, uint32_t handlerClass, LdfNode *node) {
  if (handlerClass == kClassEquals) {
    return expect(parser, kClassNumeric);
  }
  if (handlerClass == kClassNumeric) {
    uint8_t nad = nadToken(parser);
    if (assignNad(parser->database, parser->currentRecord, nad, 0) == 0) {
      return failMemory(parser);
    }
    // The node is addressed by its configured NAD until the bus reassigns it.
    node->initialNad = nad;
    return expect(parser, kClassSemicolon);
  }
  return kHookNotTaken;
}

int initialNadAction(LDFParser *parser, uint32_t handlerClass, LdfNode *node) {
  if (handlerClass == kClassEquals) {
    return expect(parser, kClassNumeric);
  }
  if (handlerClass == kClassNumeric) {
    node->initialNad = nadToken(parser);
    return expect(parser, kClassSemicolon);
  }
  return kHookNotTaken;
}

// product_id = supplier , function [, variant] ;
int productIdAction(LDFParser *parser, uint32_t handlerClass, LdfNode *node) {
  if (handlerClass == kClassEquals) {
    return expect(parser, kClassNumeric, 0);
  }
  if (handlerClass == kClassComma) {
    return expect(parser, kClassNumeric);
  }
  if (handlerClass != kClassNumeric) {
    return kHookNotTaken;
  }
  int32_t value = 0;
  numberValue(parser, &value);
  switch (parser->subState) {
  case 0:
    node->supplierId = fit16Bits(parser, value);
    return expect(parser, kClassComma, 1);
  case 1:
    node->functionId = fit16Bits(parser, value);
    return expect(parser, kClassComma | kClassSemicolon, 2);
  case 2:
    node->variant = fit8Bits(parser, value);
    return expect(parser, kClassSemicolon, 3);
  default:
    return kHookNotTaken;
  }
}

int responseErrorAction(LDFParser *parser, uint32_t handlerClass, LdfNode *node) {
  if (handlerClass == kClassEquals) {
    return expect(parser, kClassIdentifier);
  }
  if (handlerClass == kClassIdentifier) {
    char name[kNameCopyLength + 1];
    copyToken(parser, name, kNameCopyLength);
    uint64_t signal = 0;
    if (findOrAddSignal(parser->database, name, &signal) == 0) {
      return failMemory(parser);
    }
    node->responseErrorSignal = signal;
    node->responseErrorGiven = 1;
    return expect(parser, kClassSemicolon);
  }
  return kHookNotTaken;
}

// frame = message id ;
int messageIdAction(LDFParser *parser, uint32_t handlerClass, LdfNode *node) {
  if (handlerClass == kClassEquals) {
    return expect(parser, kClassNumeric);
  }
  if (handlerClass == kClassNumeric) {
    int32_t value = 0;
    numberValue(parser, &value);
    uint16_t messageId = fit16Bits(parser, value);
    auto *entry = static_cast<ConfigurableFrame *>(
        elementAt(&node->configurableFrames, parser->currentEntry));
    if (entry != nullptr) {
      entry->messageId = messageId;
    }
    return expect(parser, kClassSemicolon);
  }
  return kHookNotTaken;
}

int configurationNameAction(LDFParser *parser, uint32_t handlerClass) {
  if (handlerClass != kClassIdentifier) {
    return kHookNotTaken;
  }
  char name[kNameCopyLength + 1];
  copyToken(parser, name, kNameCopyLength);
  const char *selected = parser->database->compositeConfigName;
  if (selected == nullptr || std::strncmp(name, selected, kNameCompareLength) != 0) {
    // Another configuration than the selected one: its block is skipped silently.
    parser->resultKind = kResultIgnore;
    return kHookNotTaken;
  }
  return expect(parser, kClassOpenBrace);
}

int nodeAttributeAction(LDFParser *parser, uint32_t handlerClass) {
  LdfNode *node = currentNode(parser);
  if (node == nullptr) {
    return kHookNotTaken;
  }
  switch (parser->context) {
  case NODEATTRIBUTEDEF_LIN_PROTOCOL:
    return protocolAction(parser, handlerClass, node);
  case NODEATTRIBUTEDEF_CONFIGURED_NAD:
    return configuredNadAction(parser, handlerClass, node);
  case NODEATTRIBUTEDEF_INITIAL_NAD:
    return initialNadAction(parser, handlerClass, node);
  case NODEATTRIBUTEDEF_PRODUCT_ID:
    return productIdAction(parser, handlerClass, node);
  case NODEATTRIBUTEDEF_RESPONSE_ERROR:
    return responseErrorAction(parser, handlerClass, node);
  case NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20:
    return messageIdAction(parser, handlerClass, node);
  default:
    return kHookNotTaken;
  }
}

} // namespace

int headerStatement(LDFParser *parser, uint32_t stackTop) {
  if ((parser->tokenClass & kClassIdentifier) == 0) {
    return kHookNotTaken;
  }
  switch (stackTop) {
  case NODES_DEFINITION:
    return nodesStatement(parser);
  case NODES_ATTRIBUTES:
    return nodeAttributesStatement(parser);
  case NODE_ATTRIBUTE_DEF:
    return attributeStatement(parser);
  case NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20:
  case NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V21:
    return configurableFrameStatement(parser, stackTop);
  case COMPOSITE_NODES:
    return compositeSectionStatement(parser);
  case COMPOSITENODE_CONFIGURATION:
    return compositeNodeStatement(parser);
  case COMPOSITENODE_DEF:
    return logicalNodeStatement(parser);
  default:
    return kHookNotTaken;
  }
}

int headerClassAction(LDFParser *parser, uint32_t handlerClass) {
  LdfDatabase *db = parser->database;
  switch (parser->context) {
  case GLOBAL_LIN_PROTOCOL_VERSION:
    return versionStatement(parser, handlerClass, &db->protocolMajor, &db->protocolMinor);
  case GLOBAL_LIN_LANGUAGE_VERSION:
    return versionStatement(parser, handlerClass, &db->languageMajor, &db->languageMinor);
  case GLOBAL_LIN_SPEED:
    return speedAction(parser, handlerClass);
  case GLOBAL_CHANNEL_NAME:
    return channelNameAction(parser, handlerClass);
  case NODES_MASTERDEF:
    return masterAction(parser, handlerClass);
  case NODES_SLAVESDEF:
    return slavesAction(parser, handlerClass);
  case COMPOSITENODE_CONFIGURATION:
    return configurationNameAction(parser, handlerClass);
  case COMPOSITENODE_DEF:
    // After a logical node's ",": the next logical node is a new statement.
    return handlerClass == kClassComma ? expect(parser, 0) : kHookNotTaken;
  default:
    if (parser->context >= NODEATTRIBUTEDEF_LIN_PROTOCOL &&
        parser->context <= NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V21) {
      return nodeAttributeAction(parser, handlerClass);
    }
    return kHookNotTaken;
  }
}

void headerClose(LDFParser *parser, uint32_t blockContext) {
  if (blockContext == NODE_ATTRIBUTE_DEF) {
    LdfNode *node = currentNode(parser);
    if (node != nullptr) {
      node->kind = kNodeAttributesParsed;
    }
  } else if (blockContext == COMPOSITENODE_CONFIGURATION) {
    parser->compositeConfigFound = 1;
    parser->expected = 0;
  }
}

void headerTerminate(LDFParser *parser) {
  if (parser->context == GLOBAL_LIN_DESCRIPTION_FILE) {
    parser->headerSeen = 1;
  }
}
