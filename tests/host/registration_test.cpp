// The entry point as a host sees it: what it registers, in which order, with which storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/plugin_state.h"
#include "test_host.h"

namespace {

using testhost::TestHost;

// In the order of registration. The last word tells whether the plug-in passed storage for the
// value; the channel setting passes null.
const std::vector<std::string> kSettingEvents = {
    "setting <channel> 256 null",
    "setting <ldf> 1792 storage",
    "setting SHOWnoenc,HIDEnoenc 5632 storage",
    "setting <compositeConfig> 5888 storage",
    "setting <jitterSyncFieldDiv> 4608 storage",
    "setting <maxSpikeTime> 5120 storage",
};

// Drops the leading setting events by their count, not by their text, so the list must hold at
// least that many.
std::vector<std::string> withoutSettings(const std::vector<std::string> &events) {
  return {events.begin() + static_cast<std::ptrdiff_t>(kSettingEvents.size()), events.end()};
}

TEST(Registration, WithoutLdfOnlyTheBitLayerIsRegistered) {
  TestHost host;
  ASSERT_EQ(host.load(PROTO_Interface), 1);
  // The comparison below copies the first six events, which must exist.
  ASSERT_GE(host.events().size(), kSettingEvents.size());
  EXPECT_EQ(std::vector<std::string>(host.events().begin(), host.events().begin() + 6),
            kSettingEvents);
  EXPECT_EQ(withoutSettings(host.events()), (std::vector<std::string>{"decoder 1 32", "text 1"}));
  EXPECT_EQ(host.services()->pluginVersion, 2);
}

TEST(Registration, WithLdfAllThreeLayersAndTheCountAreRegistered) {
  TestHost host;
  host.setSetting("<ldf>", "/some/network.ldf");
  ASSERT_EQ(host.load(PROTO_Interface), 1);
  // Each decoder is registered before the text of its layer; names and the layer count come last.
  EXPECT_EQ(withoutSettings(host.events()),
            (std::vector<std::string>{"decoder 1 32", "text 1", "decoder 2 56", "text 2",
                                      "decoder 3 88", "text 3", "names 3", "layers 3"}));
  const PluginState *state = host.registered(1).state;
  EXPECT_STREQ(state->ldfPath, "/some/network.ldf");
  // The layers share one state, so a setting read through layer 1 also holds for layer 3.
  EXPECT_EQ(host.registered(3).state, state);
}

TEST(Registration, DefaultsStandWhereTheHostGivesNoValue) {
  TestHost host;
  host.setSetting("<jitterSyncFieldDiv>", "50");
  host.setSetting("SHOWnoenc,HIDEnoenc", "HIDEnoenc");
  ASSERT_EQ(host.load(PROTO_Interface), 1);
  const PluginState *state = host.registered(1).state;
  EXPECT_EQ(state->jitterSyncFieldDiv, 50);
  EXPECT_EQ(state->maxSpikeTime, 12800);
  // The index of the chosen text in "SHOWnoenc,HIDEnoenc", counted from 0.
  EXPECT_EQ(state->noencChoice, 1);
  EXPECT_EQ(state->compositeConfig[0], '\0');
  EXPECT_EQ(state->database, nullptr);
}

TEST(Registration, OldInterfaceVersionKeepsPluginVersion) {
  TestHost host(1);
  ASSERT_EQ(host.load(PROTO_Interface), 1);
  // Under interface version 1 the field stays at -7, while the registrations go ahead as usual.
  EXPECT_EQ(host.services()->pluginVersion, -7);
  EXPECT_EQ(withoutSettings(host.events()), (std::vector<std::string>{"decoder 1 32", "text 1"}));
}

TEST(Registration, AllocationFailureRegistersNothing) {
  // Refuses the first allocation, then the second. Both have to come before the first
  // registration, or the event list would not be empty.
  for (int64_t failAt : {0, 1}) {
    SCOPED_TRACE(failAt);
    TestHost host;
    host.failAllocationsAfter(failAt);
    EXPECT_EQ(host.load(PROTO_Interface), -1);
    EXPECT_TRUE(host.events().empty());
  }
}

} // namespace
