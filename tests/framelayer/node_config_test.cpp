// Node-configuration tracking: classification of diagnostic frames, the pending request, the
// response actions with their generations, and the NAD and identifier histories they leave.
#include <gtest/gtest.h>

#include <map>

#include "frame_fixture.h"

using namespace framelayertest;

namespace {

// One diagnostic frame of the traffic: a master request ('Q') or a slave response ('R').
struct Message {
  // 'Q' sends the bytes through bus.request; runCase treats any other value as a response.
  char kind;
  // Payload in bus order without the checksum: NAD, PCI, service identifier, then five data bytes.
  std::vector<uint8_t> bytes;
};

// What each traffic frame became.
struct Outcome {
  // Class expected for the frame at the same index of the traffic.
  uint8_t diagClass;
  // The generation the frame was looked up in. A response that advances the generation still
  // carries the old one: a matched Assign NAD expects 0 here while finalGeneration is 1.
  uint32_t generation; // configGeneration of the element
  // Null demands a null pointer in the element; an empty string would fail.
  const char *text;    // configText, or null
};

// One exchange on a database of its own. The traffic runs in a single call, so the pending request
// and the generation carry over from frame to frame within a case but not between cases.
struct Case {
  const char *name;
  std::vector<Message> traffic;
  // Needs one entry for each traffic frame, in the same order; runCase stops the case if the sizes
  // differ.
  std::vector<Outcome> outcomes;
  // Makes the effect of the last response visible, because that response's own element does not
  // show the advance.
  uint32_t finalGeneration;                // generation of a frame sent after the traffic
  // A triple is value, first generation, end generation. The end is exclusive, and 0 there means
  // still in force: {0x0A, 0, 1}, {0x20, 1, 0} is NAD 0x0A in generation 0 and 0x20 from
  // generation 1 on. Only the nodes named here are compared, so an empty map checks none.
  std::map<std::string, Triples> nads;     // node name -> NAD history after the run
  // Same triples, holding identifiers without their parity bits: a PID of 0x91 on the bus appears
  // as 0x11 (0x91 & 0x3F). A value of 0x00 that follows another entry marks a frame that was
  // disabled.
  std::map<std::string, Triples> frameIds; // frame name -> identifier history after the run
};

// Assign NAD (0xB0) sent to NAD 0x0A. The supplier 0x7FFF and the function 0xFFFF, low byte first,
// are the wildcards that fit any node; the last byte is the new NAD 0x20.
const std::vector<uint8_t> kAnyAssignNad = {0x0A, 0x06, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x20};
// Positive answer: the service identifier is the request's plus 0x40 (0xB0 gives 0xF0), PCI 0x01
// counts that one byte, and the rest is filler. The new NAD is not in it, so the decoder has to
// take 0x20 from the pending request.
const std::vector<uint8_t> kAssignNadOk = {0x0A, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A history with its initial entry still open: no assignment has closed it.
const Triples kSlaveAUnchanged = {{0x0A, 0, 0}};
const Triples kSlaveBUnchanged = {{0x0B, 0, 0}};

// Plays one case and compares first the elements, then the histories. A failed ASSERT returns from
// this function only, so the remaining rows of the table still run.
void runCase(const Case &c) {
  SCOPED_TRACE(c.name);
  Bus bus;
  // Decoding writes the histories into the database, so each case needs a fresh one; a shared one
  // would carry the assignments of earlier rows into later ones.
  buildStandardDatabase(bus.db);
  for (const Message &m : c.traffic) {
    if (m.kind == 'Q') {
      bus.request(m.bytes);
    } else {
      bus.response(m.bytes);
    }
  }
  // An ordinary frame after the traffic. Its element shows the generation the traffic ended in,
  // which no traffic element can show when the last response advances it.
  bus.frame(kMotorId, {0x01, 0x02}, false);
  // The traffic plus the trailing frame, one element each. A different count would shift the
  // indexes used below, so the case ends here.
  ASSERT_EQ(bus.run(), static_cast<int64_t>(c.traffic.size() + 1));
  // Guards the indexing below: a row with too few outcomes would otherwise leave frames unchecked
  // without notice.
  ASSERT_EQ(c.outcomes.size(), c.traffic.size());
  for (size_t i = 0; i < c.outcomes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    const FrameElement &e = bus.output[i];
    // The rows contain well-formed frames only, so even a frame with an unexpected PCI or service
    // has no error flag; that judgement shows in diagClass alone.
    EXPECT_EQ(e.flags, 0);
    EXPECT_EQ(e.diagClass, c.outcomes[i].diagClass);
    EXPECT_EQ(e.configGeneration, c.outcomes[i].generation);
    if (c.outcomes[i].text == nullptr) {
      EXPECT_EQ(e.configText, nullptr);
    } else {
      ASSERT_NE(e.configText, nullptr);
      EXPECT_STREQ(e.configText, c.outcomes[i].text);
    }
  }
  const FrameElement &last = bus.output.back();
  EXPECT_EQ(last.flags, 0);
  // The trailing frame must not be taken for diagnostic traffic, whatever request is still
  // pending.
  EXPECT_EQ(last.diagClass, notDiagnostic);
  EXPECT_EQ(last.configGeneration, c.finalGeneration);
  // Histories are read once the whole call is over, so they list the assignments of all
  // generations of the case, not the state at a particular frame.
  for (const auto &[name, expected] : c.nads) {
    uint64_t index = 0;
    // Without this stop a misspelt name would leave index at 0 and compare the history of some
    // other node.
    ASSERT_EQ(findNode(bus.db, name.c_str(), &index), 1) << name;
    EXPECT_EQ(triples(nodeAt(bus.db, index)->nadHistory), expected) << name;
  }
  for (const auto &[name, expected] : c.frameIds) {
    uint64_t index = 0;
    // As for the nodes: an unknown frame name must end the case before index 0 is taken for it.
    ASSERT_EQ(findFrame(bus.db, name.c_str(), &index), 1) << name;
    EXPECT_EQ(triples(frameAt(bus.db, index)->idHistory), expected) << name;
  }
}

// The rows pin down when the generation advances. A 0xF0, 0xF1 or 0xF3 response of the right form
// advances it even when no node fits, so configResponseNoTarget can go with a final generation of
// 1. With PCI 0x06 on 0xF0 or 0x02 on 0xF1 it stays, while 0xF7 advances even with PCI 0x02,
// though no identifier changes. Responses of the services that assign nothing, such as 0xF2, 0xF4
// and 0xF6, leave it at 0. A response does not use up its request: a second 0xF0 applies the same
// assignment again and adds {0x20, 2, 0}.
TEST(NodeConfiguration, ExchangesFromTheServiceTable) {
  // Worked rows. Assign by Range from index 1 with 0x91 0xFF 0x00 0x05: B1 lies before the start,
  // B2 becomes 0x91 & 0x3F = 0x11, 0xFF keeps B3, 0x00 disables B4, and 0x05 finds no frame to
  // show up in. Conditional Change carries identifier, byte number, mask, invert and new NAD, and
  // holds when (byte ^ invert) & mask is 0. Supplier 0x1111 has the high byte 0x11; invert 0x01
  // gives 0x10, mask 0x0F gives 0, so SlaveB takes 0x2D. Identifier 0x11, byte 3, compares the PID
  // of B2: 0x02 with parity is 0x42.
  const Case cases[] = {
      {"Assign NAD with supplier and function wildcards",
       {{'Q', kAnyAssignNad}, {'R', kAssignNadOk}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, "'SlaveA' <- 0x20 (NAD)"}},
       1,
       {{"SlaveA", {{0x0A, 0, 1}, {0x20, 1, 0}}}, {"SlaveB", kSlaveBUnchanged}},
       {}},
      {"Assign NAD answered with PCI 0x06",
       {{'Q', kAnyAssignNad}, {'R', {0x0A, 0x06, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseOther, 0, nullptr}},
       0,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"response without a request in the call",
       {{'R', kAssignNadOk}},
       {{responseWithoutRequest, 0, nullptr}},
       0,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"requests to NAD 0x7E, 0x80 and 0xFF are transport frames and set no request",
       {{'Q', {0x7E, 0x06, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x20}},
        {'Q', {0x80, 0x06, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x20}},
        {'Q', {0xFF, 0x16, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x20}},
        {'R', kAssignNadOk}},
       {{transportSingleFrame, 0, nullptr},
        {transportSingleFrame, 0, nullptr},
        {transportFirstFrame, 0, nullptr},
        {responseWithoutRequest, 0, nullptr}},
       0,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"negative response is a transport frame and keeps the request",
       {{'Q', kAnyAssignNad},
        {'R', {0x0A, 0x03, 0x7F, 0xB0, 0x12, 0xFF, 0xFF, 0xFF}},
        {'R', kAssignNadOk}},
       {{configRequest, 0, nullptr},
        {transportSingleFrame, 0, nullptr},
        {configResponseMatched, 0, "'SlaveA' <- 0x20 (NAD)"}},
       1,
       {{"SlaveA", {{0x0A, 0, 1}, {0x20, 1, 0}}}},
       {}},
      {"transport frames by their PCI",
       {{'Q', {0x0A, 0x10, 0x0B, 0x22, 0x01, 0x02, 0x03, 0x04}},
        {'Q', {0x0A, 0x21, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}},
        {'R', {0x0A, 0x35, 0x62, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {'R', {0x0A, 0xF0, 0x62, 0x01, 0x02, 0x03, 0x04, 0x05}}},
       {{transportFirstFrame, 0, nullptr},
        {transportConsecutiveFrame, 0, nullptr},
        {transportBadPci, 0, nullptr},
        {transportBadPci, 0, nullptr}},
       0,
       {},
       {}},
      {"Assign NAD via SNPD clears the pending request",
       {{'Q', kAnyAssignNad},
        {'Q', {0x0A, 0x06, 0xB5, 0xFF, 0x7F, 0xFF, 0xFF, 0x20}},
        {'R', kAssignNadOk}},
       {{configRequest, 0, nullptr},
        {configRequestOther, 0, nullptr},
        {responseWithoutRequest, 0, nullptr}},
       0,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"0xF5 right after a 0xB5 request",
       {{'Q', {0x0A, 0x06, 0xB5, 0xFF, 0x7F, 0xFF, 0xFF, 0x20}},
        {'R', {0x0A, 0x01, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequestOther, 0, nullptr}, {responseWithoutRequest, 0, nullptr}},
       0,
       {},
       {}},
      {"request with the wrong PCI clears the pending request",
       {{'Q', kAnyAssignNad},
        {'Q', {0x0A, 0x05, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x20}},
        {'R', kAssignNadOk}},
       {{configRequest, 0, nullptr},
        {configRequestOther, 0, nullptr},
        {responseWithoutRequest, 0, nullptr}},
       0,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"Assign Frame ID by Range answered with PCI 0x02 still advances",
       {{'Q', {0x0B, 0x06, 0xB7, 0x00, 0x91, 0xFF, 0xFF, 0xFF}},
        {'R', {0x0B, 0x02, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseOther, 0, nullptr}},
       1,
       {},
       {{"B1", {{0x01, 0, 0}}}}},
      {"Assign Frame ID by Range from start index 1 with PIDs 0x91 0xFF 0x00 0x05",
       {{'Q', {0x0B, 0x06, 0xB7, 0x01, 0x91, 0xFF, 0x00, 0x05}},
        {'R', {0x0B, 0x01, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr},
        {configResponseMatched, 0, "'B2' <- 0x11,  'B4' disabled (IDs)"}},
       1,
       {},
       {{"B1", {{0x01, 0, 0}}},
        {"B2", {{0x02, 0, 1}, {0x11, 1, 0}}},
        {"B3", {{0x03, 0, 0}}},
        {"B4", {{0x04, 0, 1}, {0x00, 1, 0}}}}},
      {"Assign Frame ID by Range with two new identifiers",
       {{'Q', {0x0B, 0x06, 0xB7, 0x00, 0x91, 0xE2, 0xFF, 0xFF}},
        {'R', {0x0B, 0x01, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr},
        {configResponseMatched, 0, "'B1' <- 0x11,  'B2' <- 0x22  (IDs)"}},
       1,
       {},
       {{"B1", {{0x01, 0, 1}, {0x11, 1, 0}}}, {"B2", {{0x02, 0, 1}, {0x22, 1, 0}}}}},
      {"Assign Frame ID by Range that changes nothing has no text",
       {{'Q', {0x0B, 0x06, 0xB7, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'R', {0x0B, 0x01, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, nullptr}},
       1,
       {},
       {{"B1", {{0x01, 0, 0}}}}},
      {"Assign Frame ID by Range to a NAD that several nodes hold",
       {{'Q', {0x7F, 0x06, 0xB7, 0x00, 0x91, 0xFF, 0xFF, 0xFF}},
        {'R', {0x7F, 0x01, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       1,
       {},
       {{"B1", {{0x01, 0, 0}}}}},
      {"Conditional Change NAD with byte number 6",
       {{'Q', {0x0A, 0x06, 0xB3, 0x00, 0x06, 0xFF, 0x00, 0x30}},
        {'R', {0x0A, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       1,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"two Assign NAD responses to one request",
       {{'Q', kAnyAssignNad}, {'R', kAssignNadOk}, {'R', kAssignNadOk}},
       {{configRequest, 0, nullptr},
        {configResponseMatched, 0, "'SlaveA' <- 0x20 (NAD)"},
        {configResponseMatched, 1, "'SlaveA' <- 0x20 (NAD)"}},
       2,
       {{"SlaveA", {{0x0A, 0, 1}, {0x20, 1, 2}, {0x20, 2, 0}}}},
       {}},
      {"Assign NAD by product identification that no node has",
       {{'Q', {0x0A, 0x06, 0xB0, 0x34, 0x12, 0x00, 0x00, 0x21}}, {'R', kAssignNadOk}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       1,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"Assign NAD to the wildcard NAD picks the first matching node",
       {{'Q', {0x7F, 0x06, 0xB0, 0x34, 0x12, 0x99, 0x99, 0x2C}}, {'R', kAssignNadOk}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, "'SlaveC' <- 0x2C (NAD)"}},
       1,
       {{"SlaveA", kSlaveAUnchanged}, {"SlaveC", {{0x0C, 0, 1}, {0x2C, 1, 0}}}},
       {}},
      {"Assign Frame ID by message identifier on a LIN 2.0 node",
       {{'Q', {0x0B, 0x06, 0xB1, 0x11, 0x11, 0x01, 0x01, 0x95}},
        {'R', {0x0B, 0x01, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, "'B2' <- 0x15 (ID)"}},
       1,
       {},
       {{"B1", {{0x01, 0, 0}}}, {"B2", {{0x02, 0, 1}, {0x15, 1, 0}}}}},
      {"Assign Frame ID with wildcards to the wildcard NAD",
       {{'Q', {0x7F, 0x06, 0xB1, 0xFF, 0x7F, 0xFF, 0xFF, 0x16}},
        {'R', {0x0B, 0x01, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, "'B1' <- 0x16 (ID)"}},
       1,
       {},
       {{"B1", {{0x01, 0, 1}, {0x16, 1, 0}}}}},
      {"Assign Frame ID to a LIN 2.1 node has no target",
       {{'Q', {0x0C, 0x06, 0xB1, 0x34, 0x12, 0xFF, 0xFF, 0x95}},
        {'R', {0x0C, 0x01, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       1,
       {},
       {{"B1", {{0x01, 0, 0}}}}},
      {"Assign Frame ID answered with the wrong PCI does not advance",
       {{'Q', {0x0B, 0x06, 0xB1, 0x11, 0x11, 0x01, 0x01, 0x95}},
        {'R', {0x0B, 0x02, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseOther, 0, nullptr}},
       0,
       {},
       {{"B2", {{0x02, 0, 0}}}}},
      {"Conditional Change NAD on the variant",
       {{'Q', {0x0A, 0x06, 0xB3, 0x00, 0x05, 0xFF, 0x03, 0x2A}},
        {'R', {0x0A, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, "'SlaveA' <- 0x2A (NAD)"}},
       1,
       {{"SlaveA", {{0x0A, 0, 1}, {0x2A, 1, 0}}}},
       {}},
      {"Conditional Change NAD whose condition fails",
       {{'Q', {0x0A, 0x06, 0xB3, 0x00, 0x05, 0xFF, 0x04, 0x2A}},
        {'R', {0x0A, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       1,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      // The variant is 3. Mask 0x01 with invert 0x03 keeps only bit 0, where 3 and 3 agree;
      // taken the other way round (mask 0x03, invert 0x01) bit 1 differs. Mask 0x02 with invert
      // 0x00 keeps bit 1, set in 3 but not in 0; the other way round nothing is compared.
      {"Conditional Change NAD whose mask and invert hold only in their own roles",
       {{'Q', {0x0A, 0x06, 0xB3, 0x00, 0x05, 0x01, 0x03, 0x2A}},
        {'R', {0x0A, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, "'SlaveA' <- 0x2A (NAD)"}},
       1,
       {{"SlaveA", {{0x0A, 0, 1}, {0x2A, 1, 0}}}},
       {}},
      {"Conditional Change NAD whose mask and invert fail only in their own roles",
       {{'Q', {0x0A, 0x06, 0xB3, 0x00, 0x05, 0x02, 0x00, 0x2A}},
        {'R', {0x0A, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       1,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"Conditional Change NAD on the supplier's high byte, broadcast, masked",
       {{'Q', {0x7F, 0x06, 0xB3, 0x00, 0x02, 0x0F, 0x01, 0x2D}},
        {'R', {0x7F, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, "'SlaveB' <- 0x2D (NAD)"}},
       1,
       {{"SlaveA", kSlaveAUnchanged}, {"SlaveB", {{0x0B, 0, 1}, {0x2D, 1, 0}}}},
       {}},
      {"Conditional Change NAD on the PID of a configurable frame",
       {{'Q', {0x0B, 0x06, 0xB3, 0x11, 0x03, 0xFF, 0x42, 0x2B}},
        {'R', {0x0B, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseMatched, 0, "'SlaveB' <- 0x2B (NAD)"}},
       1,
       {{"SlaveB", {{0x0B, 0, 1}, {0x2B, 1, 0}}}},
       {}},
      {"Conditional Change NAD on a message identifier of a LIN 2.1 node",
       {{'Q', {0x0C, 0x06, 0xB3, 0x10, 0x00, 0x00, 0x00, 0x2B}},
        {'R', {0x0C, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       1,
       {{"SlaveC", {{0x0C, 0, 0}}}},
       {}},
      {"Conditional Change NAD on a configurable frame that does not exist",
       {{'Q', {0x0B, 0x06, 0xB3, 0x14, 0x00, 0x00, 0x00, 0x2B}},
        {'R', {0x0B, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       1,
       {{"SlaveB", kSlaveBUnchanged}},
       {}},
      {"Conditional Change NAD with another identifier needs a unique node",
       {{'Q', {0x0B, 0x06, 0xB3, 0x01, 0x01, 0x00, 0x00, 0x2C}},
        {'R', {0x0B, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'Q', {0x7F, 0x06, 0xB3, 0x01, 0x01, 0x00, 0x00, 0x2E}},
        {'R', {0x7F, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr},
        {configResponseMatched, 0, "'SlaveB' <- 0x2C (NAD)"},
        {configRequest, 1, nullptr},
        {configResponseNoTarget, 1, nullptr}},
       2,
       {{"SlaveB", {{0x0B, 0, 1}, {0x2C, 1, 0}}}},
       {}},
      {"Read by Identifier, Data Dump and Save Configuration change nothing",
       {{'Q', {0x0A, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF}},
        {'R', {0x0A, 0x06, 0xF2, 0xFF, 0x7F, 0xFF, 0xFF, 0x01}},
        {'Q', {0x0A, 0x06, 0xB4, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {'R', {0x0A, 0x06, 0xF4, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {'R', {0x0A, 0x01, 0xF4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'Q', {0x0A, 0x01, 0xB6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'R', {0x0A, 0x01, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'R', {0x0A, 0x06, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'Q', {0x0A, 0x06, 0xB6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr},
        {configResponseMatched, 0, nullptr},
        {configRequest, 0, nullptr},
        {configResponseMatched, 0, nullptr},
        {configResponseOther, 0, nullptr},
        {configRequest, 0, nullptr},
        {configResponseMatched, 0, nullptr},
        {configResponseOther, 0, nullptr},
        {configRequestOther, 0, nullptr}},
       0,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"the response's service need not match the request's",
       {{'Q', kAnyAssignNad}, {'R', {0x0A, 0x01, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       {{configRequest, 0, nullptr}, {configResponseNoTarget, 0, nullptr}},
       0,
       {{"SlaveA", kSlaveAUnchanged}},
       {}},
      {"go-to-sleep command is not a diagnostic frame and keeps the request",
       {{'Q', kAnyAssignNad},
        {'Q', {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {'Q', {0x00, 0x06, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x21}},
        {'R', kAssignNadOk}},
       {{configRequest, 0, nullptr},
        {notDiagnostic, 0, nullptr},
        {notDiagnostic, 0, nullptr},
        {configResponseMatched, 0, "'SlaveA' <- 0x20 (NAD)"}},
       1,
       {{"SlaveA", {{0x0A, 0, 1}, {0x20, 1, 0}}}},
       {}},
  };
  // The order of the rows does not matter, since each builds its own bus and database.
  for (const Case &c : cases) {
    runCase(c);
  }
}

// Later traffic is looked up with the new assignments, earlier elements kept their generation.
TEST(NodeConfiguration, NewIdentifierHoldsFromTheNextFrameOn) {
  // Five frames in one call, with the change of identifier in the middle, so one element list
  // holds lookups from both generations.
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(0x02, {0x01, 0x02}, false); // B2 before the change
  // Assign Frame ID (0xB1) for supplier 0x1111 and message identifier 0x0101, which is B2. PID
  // 0x95 is identifier 0x15 with its parity bits.
  bus.request({0x0B, 0x06, 0xB1, 0x11, 0x11, 0x01, 0x01, 0x95});
  // The change takes effect with this response, not with the request before it.
  bus.response({0x0B, 0x01, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  bus.frame(0x15, {0x03, 0x04}, false); // B2 under its new identifier
  bus.frame(0x02, {0x05, 0x06}, false); // the old identifier is free now
  // Five frames give six elements: the header with the freed identifier becomes one, and the bytes
  // after it, which belong to no known frame, become another.
  ASSERT_EQ(bus.run(), 6);
  EXPECT_EQ(bus.output[0].flags, 0);
  // The element keeps generation 0, so a later lookup for display still finds B2 under 0x02.
  EXPECT_EQ(bus.output[0].configGeneration, 0u);
  EXPECT_EQ(bus.output[3].flags, 0);
  EXPECT_EQ(bus.output[3].frameId, 0x15);
  // Found under 0x15 without flags, so the lookup already used generation 1.
  EXPECT_EQ(bus.output[3].configGeneration, 1u);
  // B2 gave up 0x02 when it took 0x15, and no other frame holds it in generation 1.
  EXPECT_EQ(bus.output[4].flags, idNotDefined);
  // The data bytes of that undefined frame, split off because its length is unknown.
  EXPECT_EQ(bus.output[5].flags, headerless);
}

// Three exchanges in one call: SlaveA moves to 0x20, is then addressed in vain under its old NAD,
// and is finally reached under the new one. The histories must be consulted at the generation of
// the response, not at the start of the call.
TEST(NodeConfiguration, NewNadAddressesTheNodeFromTheNextGenerationOn) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.request(kAnyAssignNad);
  // From the next frame on the generation is 1 and SlaveA answers to 0x20.
  bus.response(kAssignNadOk);
  // Conditional Change NAD with an identifier that needs a unique node holding the NAD.
  bus.request({0x0A, 0x06, 0xB3, 0x01, 0x01, 0x00, 0x00, 0x31});
  // No node holds 0x0A in generation 1, so there is no target, yet the generation still moves on
  // to 2.
  bus.response({0x0A, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // The same condition sent to 0x20. Mask 0x00 compares no bits, so only the NAD decides whether a
  // node is found.
  bus.request({0x20, 0x06, 0xB3, 0x01, 0x01, 0x00, 0x00, 0x32});
  bus.response({0x20, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(bus.run(), 6);
  EXPECT_EQ(bus.output[3].diagClass, configResponseNoTarget);
  EXPECT_EQ(bus.output[5].diagClass, configResponseMatched);
  // 2 and not 1, because the exchange without a target advanced the generation as well.
  EXPECT_EQ(bus.output[5].configGeneration, 2u);
  // Node 1 is SlaveA. The last response was decoded in generation 2, so the new NAD begins at 3
  // and 0x20 covers generations 1 and 2. The exchange without a target added no entry.
  EXPECT_EQ(triples(nodeAt(bus.db, 1)->nadHistory),
            (Triples{{0x0A, 0, 1}, {0x20, 1, 3}, {0x32, 3, 0}}));
}

// Tracking depends on a frame being complete, not on it being correct: the response below has two
// errors and still changes the NAD.
TEST(NodeConfiguration, FaultyButCompleteFramesAreTracked) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.request(kAnyAssignNad);
  // A response with a wrong checksum and a bit error in a data byte.
  bus.header(pidOf(kResponseId));
  // The response is sent byte by byte so that one of them can carry an error. Index 5 is a filler
  // byte behind the service identifier, so the values that decide the classification stay as they
  // are.
  for (size_t i = 0; i < kAssignNadOk.size(); ++i) {
    bus.byte(kAssignNadOk[i], i == 5 ? undefinedBitValue : 0);
  }
  // The sum with carry of the eight bytes is 0xFB, so the classic checksum would be 0x04; 0x00
  // completes the frame but does not match.
  bus.byte(0x00);
  ASSERT_EQ(bus.run(), 2);
  // Both errors are reported on the one element, next to its diagnostic class.
  EXPECT_EQ(bus.output[1].flags, physicalBitError | checksumError);
  EXPECT_EQ(bus.output[1].diagClass, configResponseMatched);
  // The text is produced as for a faultless response.
  ASSERT_NE(bus.output[1].configText, nullptr);
}

// The counterpart of the faulty frame: a request cut off before its checksum must neither be
// classified nor become the pending request.
TEST(NodeConfiguration, IncompleteFramesAreNotTracked) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(kRequestId));
  // All eight data bytes arrive, and what follows is the header of the response. The checksum
  // alone is missing, which is the narrowest case of an incomplete frame.
  bus.bytes(kAnyAssignNad); // no checksum
  bus.response(kAssignNadOk);
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].flags, frameIncomplete);
  // Not even the class is set, although the bytes themselves would make a valid request.
  EXPECT_EQ(bus.output[0].diagClass, notDiagnostic);
  // Shows that the request was not remembered: had it been, this response would be
  // configResponseMatched.
  EXPECT_EQ(bus.output[1].diagClass, responseWithoutRequest);
}

// A diagnostic frame of two bytes holds just the NAD and the PCI. The classification must manage
// with these and not read a service identifier that is not there.
TEST(NodeConfiguration, ShortDiagnosticFrameIsClassifiedFromItsBytes) {
  Bus bus;
  buildStandardDatabase(bus.db);
  // Added on top of the standard database, with a length of 2 in place of the usual 8.
  addFrame(bus.db, "ShortDiag", 0x3E, kFrameDiagnostic, kChecksumClassic, 2);
  // The upper half of PCI 0x21 is 2, a consecutive frame, which needs no further byte to
  // recognise.
  bus.frame(0x3E, {0x0A, 0x21}, true);
  // NAD 0x00 takes the frame out of the diagnostic classes before its PCI counts.
  bus.frame(0x3E, {0x00, 0x21}, true);
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].diagClass, transportConsecutiveFrame);
  EXPECT_EQ(bus.output[1].diagClass, notDiagnostic);
}

// A refused text allocation must fail the whole call; an element with a null text would look like
// a change that had nothing to say.
TEST(NodeConfiguration, NoMemoryForTheTextFailsTheCall) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.request(kAnyAssignNad);
  bus.response(kAssignNadOk);
  // Allocation 0 is the decoder's working buffer; the next one is the configuration text.
  bus.host.failAllocationsAfter(1);
  // A negative result cannot be mistaken for a count of elements.
  EXPECT_EQ(bus.run(), -2);
}

// The range service builds its text from a list of frames, so its allocation failure is tested
// apart from that of the single assignment.
TEST(NodeConfiguration, NoMemoryForTheRangeTextFailsTheCall) {
  Bus bus;
  buildStandardDatabase(bus.db);
  // PID 0x91 moves B1 to 0x11. At least one identifier has to change, because a range request that
  // changes nothing makes no text and so would not reach the refused allocation.
  bus.request({0x0B, 0x06, 0xB7, 0x00, 0x91, 0xFF, 0xFF, 0xFF});
  bus.response({0x0B, 0x01, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // Grants one more allocation, the working buffer, and refuses the text after it.
  bus.host.failAllocationsAfter(1);
  EXPECT_EQ(bus.run(), -2);
}

// Generations start at 0 in every call: a second call over the same database adds its
// assignments again, each from the generation it has in that call.
TEST(NodeConfiguration, EveryCallStartsAtGenerationZero) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.request(kAnyAssignNad);
  bus.response(kAssignNadOk);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  ASSERT_EQ(bus.run(), 3);
  // The same input over the same database, whose histories still hold the entries of the first
  // call.
  ASSERT_EQ(bus.run(), 3);
  // The request goes to 0x0A, which SlaveA still holds in generation 0 thanks to its first entry,
  // so it matches again.
  EXPECT_EQ(bus.output[1].diagClass, configResponseMatched);
  // 1 again and not 2: the count of the first call is not continued.
  EXPECT_EQ(bus.output[2].configGeneration, 1u);
  // The second call closes the open entry at the generation where its own begins. That leaves
  // {0x20, 1, 1}, which covers no generation, followed by the open {0x20, 1, 0}, so generation 1
  // still has exactly one NAD.
  EXPECT_EQ(triples(nodeAt(bus.db, 1)->nadHistory),
            (Triples{{0x0A, 0, 1}, {0x20, 1, 1}, {0x20, 1, 0}}));
}

} // namespace
