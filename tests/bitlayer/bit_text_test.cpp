// The coloured text of bit-layer elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lin_wave.h"

namespace {

using testhost::makePluginState;
using testhost::TestHost;
using testhost::TextSpan;

// Table-driven: each element is built by hand, without decoding, and rendered by bitLayerText
// through the host. The resulting spans must match in number, order, text and the number paired
// with each text. That number is part of the check, so a right text in the wrong colour fails.
TEST(BitLayerText, TextsAndColoursPerKindAndFlags) {
  struct Case {
    const char *name;
    // The helper takes the flags before the value, so an element with both arguments swapped would
    // still compile.
    BitElement element;
    std::vector<TextSpan> spans;
  };
  const Case cases[] = {
      {"break field", bittest::element(0, 10, breakField), {{1, "breakfield"}}},
      {"sync field", bittest::element(0, 10, syncField), {{1, "syncfield"}}},
      {"data byte", bittest::element(0, 10, dataByte, 0, 0x0A), {{17, "databyte: "}, {1, "0x0a"}}},
      {"data byte 0xff",
       bittest::element(0, 10, dataByte, 0, 0xFF),
       {{17, "databyte: "}, {1, "0xff"}}},
      {"stop-bit error",
       bittest::element(0, 10, dataByte, stopBitError, 0x00),
       {{17, "databyte: "}, {1, "0x00"}, {19, "   ERROR: stopbit!"}}},
      {"undefined bit",
       bittest::element(0, 10, dataByte, undefinedBitValue, 0x81),
       {{17, "databyte: "}, {1, "0x81"}, {19, "   ERROR: undef bit value!"}}},
      {"both errors",
       bittest::element(0, 10, dataByte, stopBitError | undefinedBitValue, 0x3C),
       {{17, "databyte: "}, {1, "0x3c"}, {19, "   ERROR: stopbit!   ERROR: undef bit value!"}}},
      // Flags without a known bit still switch to the error colour, with nothing after it.
      {"unknown flag",
       bittest::element(0, 10, dataByte, 0x40, 0x12),
       {{17, "databyte: "}, {1, "0x12"}}},
      // The flags of break and sync fields are not shown.
      {"break with flags", bittest::element(0, 10, breakField, stopBitError), {{1, "breakfield"}}},
      {"unknown kind", bittest::element(0, 10, 7, stopBitError, 0x12), {}},
  };
  // One host and one state serve all the cases in turn.
  TestHost host;
  PluginState *state = makePluginState(host);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.renderText(bitLayerText, &c.element, state), c.spans);
  }
}

// Checks decoder and text together: the wave holds a header and two bytes, and the text of each
// decoded element is compared in order, without its colours.
TEST(BitLayerText, DecodedFrameReadsAsItsBytes) {
  TestHost host;
  bittest::LinWave wave;
  wave.header().bytes({0x3C, 0x0A}, 1).space(3);
  // The samples must be in the host before decode runs, because decode takes its range from the
  // host's sample count.
  wave.load(host);
  PluginState *state = makePluginState(host);
  const bittest::Decoded d = bittest::decode(host, state);
  // One break field, one sync field and two data bytes make four elements.
  ASSERT_EQ(d.result, 4);
  std::vector<std::string> texts;
  for (const BitElement &e : d.elements) {
    texts.push_back(TestHost::plain(host.renderText(bitLayerText, &e, state)));
  }
  const std::vector<std::string> expected = {"breakfield", "syncfield", "databyte: 0x3c",
                                             "databyte: 0x0a"};
  EXPECT_EQ(texts, expected);
}

} // namespace
