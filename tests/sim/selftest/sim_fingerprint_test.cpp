// The simulated module's fingerprint vocabulary and its touch script, driven
// with module frames built by the simulator's own codec.
#include <gtest/gtest.h>

#include "SimBytes.h"
#include "SimCommands.h"
#include "SimFingerImages.h"
#include "SimFingerState.h"
#include "SimFpModule.h"
#include "SimModuleFrame.h"

namespace {
// Parses spaced hex and unwraps it with value(), so every literal has to be well-formed.
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

struct Answer {
  // The status starts as 0xAA, so a missing reply or an empty body can never pass for a 0x00
  // success.
  uint8_t status = 0xAA;
  SimBytes data;
  bool enciphered = false;
};

/* One request through the module; the reply parsed back. */
Answer run(SimFpModule& module, uint8_t command, const SimBytes& data = {}, const SimSessionKey* key = nullptr) {
  // The frame layout is the command byte followed by its data, enciphered when a key is given. The
  // reply is parsed under the same key.
  auto reply = module.onFrame(*SimModuleFrame::build(SimConcat({command}, data), key), nullptr);
  EXPECT_TRUE(reply.has_value());
  if (!reply) return {};
  auto parsed = SimModuleFrame::parse(*reply, key);
  EXPECT_EQ(parsed.error, SimModuleFrame::Error::None);
  if (parsed.body.empty()) return {};
  return {parsed.body[0], SimBytes(parsed.body.begin() + 1, parsed.body.end()), parsed.enciphered};
}

/* The return bytes of n polls. */
std::vector<uint8_t> polls(SimFpModule& module, int n) {
  std::vector<uint8_t> out;
  // 0xF1 is the poll; only the status of each poll is kept.
  for (int i = 0; i < n; ++i) out.push_back(run(module, 0xF1).status);
  return out;
}

// Applies each key/value pair through set(), failing the test with the parser's message whenever a
// pair is refused.
SimModuleConfig configWith(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  SimModuleConfig c;
  for (const auto& [k, v] : pairs) {
    std::string error;
    EXPECT_TRUE(c.set(k, v, &error)) << error;
  }
  return c;
}
}  // namespace

TEST(SimTouchScript, ParsesWordsRepeatsAndFingers) {
  using K = SimTouch::Kind;
  // Commas, spaces and newlines separate the words. "*2" repeats a word, and finger:N names finger
  // N with an optional third field, which is 0 when absent.
  auto t = SimParseTouchScript("good*2, bad partial\nredundant none lift multi unknown finger:3 finger:4:120");
  ASSERT_TRUE(t);
  std::vector<SimTouch> want = {{K::Good, 0, {}},    {K::Good, 0, {}},    {K::Bad, 0, {}},    {K::Partial, 0, {}},
                                {K::Redundant, 0, {}}, {K::None, 0, {}},  {K::Lift, 0, {}},   {K::Multi, 0, {}},
                                {K::Unknown, 0, {}}, {K::Finger, 3, {}},  {K::Finger, 4, 120}};
  EXPECT_EQ(*t, want);
  // A blank script parses to an empty list rather than failing.
  EXPECT_TRUE(SimParseTouchScript("  ")->empty());
  // Each of these must fail and leave a message: an unknown word, a zero or non-numeric repeat, a
  // missing, negative or out-of-range finger number, and an empty trailing field.
  for (const char* bad : {"great", "good*0", "good*x", "finger:", "finger:70000", "finger:1:", "finger:-1"}) {
    std::string error;
    EXPECT_FALSE(SimParseTouchScript(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(SimFingerprint, EnrolmentCountsGoodTouchesWithAStatusBetweenThemAndStoresTheSlot) {
  SimFpModule module;
  // Touches queue up and are consumed by whichever operation is running.
  module.fingers().addTouches("bad good partial good good");
  // The 0x31 data names slot 00 05 (slot 5) and 03 good touches, followed by two zero bytes. The
  // command is accepted at once, and its progress shows only through polls.
  EXPECT_EQ(run(module, 0x31, hex("00 05 03 00 00")).status, 0x00);
  // bad, good, (lifted), partial, good, (lifted), good, stored.
  EXPECT_EQ(polls(module, 7), (std::vector<uint8_t>{0xE6, 0xE4, 0xE0, 0xE8, 0xE4, 0xE0, 0xE4}));
  EXPECT_EQ(run(module, 0xF1).status, 0x00);
  EXPECT_EQ(run(module, 0xF1).status, 0xFA);  // nothing runs any more
  // 0x1F returns a slot bitmap with the lowest slot in the lowest bit of the first byte, so slot 5
  // alone gives 0x20.
  EXPECT_EQ(run(module, 0x1F).data, hex("20 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(module.fingers().slots(), (std::vector<uint16_t>{5}));
}

TEST(SimFingerprint, EnrolmentWithoutTouchCountUsesTheConfiguredOneAndWaitsOnAnEmptyScript) {
  SimFpModule module(configWith({{"finger.touches", "2"}, {"touch.script", "good"}}));
  // A touch count byte of 0 falls back to the configured finger.touches, which is 2 here.
  EXPECT_EQ(run(module, 0x31, hex("00 00 00 00 00")).status, 0x00);
  // After the one scripted good touch the script is empty, and the module keeps reporting 0xE0
  // rather than failing.
  EXPECT_EQ(polls(module, 4), (std::vector<uint8_t>{0xE4, 0xE0, 0xE0, 0xE0}));
  module.fingers().addTouches("good");
  EXPECT_EQ(polls(module, 2), (std::vector<uint8_t>{0xE4, 0x00}));
  // The slot is taken now; a slot beyond the capacity is refused.
  EXPECT_EQ(run(module, 0x31, hex("00 00 02 00 00")).status, 0xE2);
  EXPECT_EQ(run(module, 0x31, hex("00 64 02 00 00")).status, 0xE9);
}

TEST(SimFingerprint, VerificationByRangeAndListMatchesByFingerAndFailsForOthers) {
  // Slots 1, 4 and 9 hold fingers, and a match reports the score 77 (0x4D).
  SimFpModule module(configWith({{"finger.slots", "1 4 9"}, {"finger.score", "77"}}));
  // Each case gives the command, its data, the queued touches, and the expected final status and
  // reply. For 0x32, 00 00 00 04 covers slots 0..3. A match replies with the slot and then the
  // score, two bytes each: 00 04 00 4D is slot 4 with score 77, and finger:1:300 gives 01 2C, a
  // score of 300. 0x33 takes the list 09 01, which admits finger 1 but not finger 4, and an empty
  // list matches nothing.
  struct Case {
    uint8_t command;
    const char* data;
    const char* touches;
    uint8_t status;
    const char* reply;
  } cases[] = {
      {0x32, "00 00 00 05", "none finger:4", 0x00, "00 04 00 4D"},
      {0x32, "00 00 00 05", "finger:1:300", 0x00, "00 01 01 2C"},
      {0x32, "00 00 00 04", "finger:4", 0xE2, ""},    // slot 4 outside 0..3
      {0x32, "00 00 00 10", "unknown", 0xE2, ""},
      {0x32, "00 00 00 10", "good", 0xE2, ""},        // a new finger
      {0x32, "00 00 00 10", "finger:2", 0xE2, ""},    // slot 2 holds nothing
      {0x33, "09 01", "finger:1", 0x00, "00 01 00 4D"},
      {0x33, "09 01", "finger:4", 0xE2, ""},
      {0x33, "", "finger:4", 0xE2, ""},
  };
  for (const auto& c : cases) {
    module.fingers().addTouches(c.touches);
    ASSERT_EQ(run(module, c.command, hex(c.data)).status, 0x00) << c.touches;
    Answer a = run(module, 0xF1);
    // A "none" touch costs one 0xE7 poll before the real result, so one more poll is taken.
    if (a.status == 0xE7) a = run(module, 0xF1);  // the "none" touch first
    EXPECT_EQ(a.status, c.status) << c.touches;
    EXPECT_EQ(a.data, hex(c.reply)) << c.touches;
    // Once the result is out the operation is finished, so a further poll finds nothing running.
    EXPECT_EQ(run(module, 0xF1).status, 0xFA) << "verification should be over: " << c.touches;
  }
}

TEST(SimFingerprint, EnrollingAKnownFingerMakesTheSlotsCompareEqual) {
  SimFpModule module(configWith({{"finger.slots", "0 1"}}));
  module.fingers().addTouches("finger:1 good");
  // Enrols slot 7 with two touches. The finger:1 touch counts as a good one, so slot 7 gets the
  // finger already in slot 1.
  ASSERT_EQ(run(module, 0x31, hex("00 07 02 00 00")).status, 0x00);
  EXPECT_EQ(polls(module, 4), (std::vector<uint8_t>{0xE4, 0xE0, 0xE4, 0x00}));
  // 0xA3 compares two slots. Slot 7 now holds slot 1's finger, so 07 01 matches, while 07 00 and
  // the empty slot 8 get 0xE2.
  EXPECT_EQ(run(module, 0xA3, hex("07 01")).status, 0x00);
  EXPECT_EQ(run(module, 0xA3, hex("07 00")).status, 0xE2);
  EXPECT_EQ(run(module, 0xA3, hex("07 08")).status, 0xE2);  // empty slot
}

TEST(SimFingerprint, AbortEndsAPollingCaptureWhichThenReportsCancelledOnce) {
  SimFpModule module;
  // A range verification starts with nothing queued, so the polls only report 0xE0 while it waits.
  ASSERT_EQ(run(module, 0x32, hex("00 00 00 64")).status, 0x00);
  EXPECT_EQ(polls(module, 2), (std::vector<uint8_t>{0xE0, 0xE0}));
  // The abort makes the next poll report 0xE3 once; after that the module is idle and answers
  // 0xFA.
  EXPECT_EQ(run(module, 0xF2).status, 0x00);
  EXPECT_EQ(polls(module, 2), (std::vector<uint8_t>{0xE3, 0xFA}));
  EXPECT_EQ(run(module, 0xF2).status, 0x00);  // harmless when idle
  EXPECT_EQ(run(module, 0xF1).status, 0xFA);
}

TEST(SimFingerprint, DeletionCalibrationAndImages) {
  SimFpModule module(configWith({{"finger.slots", "0 2 3 15"}, {"finger.image_size", "100"}}));
  // The bitmap for slots 0, 2, 3 and 15: bits 0, 2 and 3 of the first byte give 0x0D, and slot 15
  // is bit 7 of the second byte, giving 0x80.
  EXPECT_EQ(run(module, 0x1F).data, hex("0D 80 00 00 00 00 00 00 00 00 00 00 00"));
  // 0x0C with data 00 02 00 01 removes slot 2 alone.
  EXPECT_EQ(run(module, 0x0C, hex("00 02 00 01")).status, 0x00);
  EXPECT_EQ(module.fingers().slots(), (std::vector<uint16_t>{0, 3, 15}));
  EXPECT_EQ(run(module, 0x0C, hex("00 09 00 01")).status, 0x00);  // an empty slot
  EXPECT_EQ(run(module, 0x0C, hex("00 64 00 01")).status, 0xE9);  // beyond the capacity
  // 0x0D empties every slot.
  EXPECT_EQ(run(module, 0x0D).status, 0x00);
  EXPECT_TRUE(module.fingers().slots().empty());

  // Each 0x40 call is counted by calibrations().
  EXPECT_EQ(run(module, 0x40).status, 0x00);
  EXPECT_EQ(module.fingers().calibrations(), 1u);
  for (uint8_t type = 0; type < 3; ++type) {
    // Commands 0x43, 0x44 and 0x45 return image types 0..2. The size is finger.image_size shifted
    // right by the type, giving 100, 50 and 25 bytes, and the content equals imageBytes.
    Answer a = run(module, static_cast<uint8_t>(0x43 + type));
    EXPECT_EQ(a.status, 0x00);
    EXPECT_EQ(a.data.size(), 100u >> type);
    EXPECT_EQ(a.data, SimFingerState::imageBytes(type, 100));
  }
}

TEST(SimFingerprint, MalformedRequestsAreRefused) {
  SimFpModule module;
  // Each case is a known command with one byte too many or too few, or with data where the command
  // takes none. All of them must get 0xFC.
  struct Case {
    uint8_t command;
    const char* data;
  } cases[] = {
      {0x31, "00 01 06 00"}, {0x31, "00 01 06 00 00 00"}, {0x32, "00 00 01"}, {0x0C, "00 01 00"},
      {0xA3, "01"},          {0x1F, "00"},                {0xF1, "00"},       {0xF2, "01"},
      {0x0D, "00"},          {0x40, "00"},                {0x43, "00"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(module, c.command, hex(c.data)).status, 0xFC) << int(c.command);
  // No refused request may leave an operation running.
  EXPECT_EQ(module.fingers().op(), SimFingerState::Op::Idle);
}

TEST(SimFingerprint, AnswersInTheModeOfTheRequest) {
  const SimSessionKey key{hex("00112233445566778899AABBCCDDEEFF"), SimBytes(16, 0)};
  // session.key keys the channel straight from the configuration, so the enciphered request needs
  // no B5 handshake.
  SimModuleConfig c = configWith({{"finger.slots", "0"}, {"session.key", "00112233445566778899AABBCCDDEEFF"}});
  SimFpModule module(c);
  // The reply follows the request's mode, enciphered for enciphered and plain for plain, and both
  // carry the same data, 0x01 for slot 0.
  Answer enciphered = run(module, 0x1F, {}, &key);
  EXPECT_TRUE(enciphered.enciphered);
  EXPECT_EQ(enciphered.data.at(0), 0x01);
  Answer plain = run(module, 0x1F);
  EXPECT_FALSE(plain.enciphered);
  EXPECT_EQ(plain.data, enciphered.data);
}

TEST(SimFingerprint, SettingsAreCheckedAndAReloadReArmsTheScriptButKeepsTheSlots) {
  SimModuleConfig c;
  std::string error;
  // Each of these is refused: a capacity of 0, a touch count of 256, a non-numeric slot, and an
  // unknown script word.
  for (auto [k, v] : {std::pair{"finger.capacity", "0"}, {"finger.touches", "256"}, {"finger.slots", "1 x"},
                      {"touch.script", "good wobble"}}) {
    EXPECT_FALSE(c.set(k, v, &error)) << k;
  }
  SimFpModule module(configWith({{"finger.slots", "3"}, {"touch.script", "bad"}}));
  EXPECT_EQ(module.fingers().pendingTouches(), 1u);
  // rearm replaces the pending touches with the new script's three but keeps the existing slots.
  // The new finger.slots value of 8 is not applied.
  module.fingers().rearm(configWith({{"touch.script", "good*3"}, {"finger.slots", "8"}}));
  EXPECT_EQ(module.fingers().pendingTouches(), 3u);
  EXPECT_EQ(module.fingers().slots(), (std::vector<uint16_t>{3}));
}

TEST(SimFingerprint, AReloadRefillsTheEmptySlotsItNamesAndLeavesTheOthers) {
  SimModuleConfig c;
  std::string error;
  // The refill list refuses non-numeric entries.
  EXPECT_FALSE(c.set("finger.refill", "2 z", &error));
  // Not at start: slot 5 stays empty.
  SimFpModule module(configWith({{"finger.slots", "1 3"}, {"finger.refill", "5"}}));
  EXPECT_EQ(module.fingers().slots(), (std::vector<uint16_t>{1, 3}));
  const uint32_t before = module.fingers().fingerIn(1);
  // A reload with refill 1 2 leaves the filled slot 1 with its finger and gives the empty slot 2 a
  // non-zero finger distinct from those in slots 1 and 3.
  module.fingers().rearm(configWith({{"finger.refill", "1 2"}}));
  EXPECT_EQ(module.fingers().slots(), (std::vector<uint16_t>{1, 2, 3}));
  // Slot 1 keeps its finger; slot 2 gets one of its own.
  EXPECT_EQ(module.fingers().fingerIn(1), before);
  EXPECT_NE(module.fingers().fingerIn(2), 0u);
  EXPECT_NE(module.fingers().fingerIn(2), module.fingers().fingerIn(1));
  EXPECT_NE(module.fingers().fingerIn(2), module.fingers().fingerIn(3));
}

TEST(SimMohModule, CaptureAnswersImagesWithALiftBetweenThem) {
  // module.kind moh selects a vocabulary in which 0x20 arms a capture and 0x21 fetches images.
  SimFpModule module(configWith({{"module.kind", "moh"}, {"touch.script", "none print:1 print:1:5 print:1"}}));
  EXPECT_EQ(run(module, 0x21).status, SimFp::kStateInvalid);  // not armed
  ASSERT_EQ(run(module, 0x20, hex("01")).status, 0x00);
  std::vector<uint8_t> statuses;
  std::vector<SimBytes> images;
  // Takes seven fetches. The none touch gives 0xE0, each print gives 0x00 with its image, and a
  // 0xE0 lift follows each print.
  for (int i = 0; i < 7; ++i) {
    Answer a = run(module, 0x21);
    statuses.push_back(a.status);
    if (a.status == 0x00) images.push_back(a.data);
  }
  EXPECT_EQ(statuses, (std::vector<uint8_t>{0xE0, 0x00, 0xE0, 0x00, 0xE0, 0x00, 0xE0}));
  ASSERT_EQ(images.size(), 3u);
  // The image size is 64×80. The plain prints of finger 1 take indices 0 and 1, and print:1:5
  // takes index 5 without advancing that count.
  EXPECT_EQ(images[0], SimFingerImages::impression(1, 0, 64, 80));
  // A numbered impression is that one, and the count of the next goes on.
  EXPECT_EQ(images[1], SimFingerImages::impression(1, 5, 64, 80));
  EXPECT_EQ(images[2], SimFingerImages::impression(1, 1, 64, 80));
  // 0xF2 disarms the capture, so a later 0x21 is invalid again.
  EXPECT_EQ(run(module, 0xF2).status, 0x00);
  EXPECT_EQ(run(module, 0x21).status, SimFp::kStateInvalid);  // disarmed
}

TEST(SimMohModule, SensorParametersFramesSizesAndFaults) {
  SimFpModule module(configWith({{"module.kind", "moh"},
                                 {"moh.raw_width", "20"},
                                 {"moh.raw_height", "10"},
                                 {"touch.script", "blank print:7"}}));
  SimBytes params = hex("01 02 03");
  params.resize(16, 0x00);
  // 0x47 writes 16 parameter bytes, but 0x46 reads back only 01 02 03, without the zero padding.
  EXPECT_EQ(run(module, 0x47, params).status, 0x00);
  EXPECT_EQ(run(module, 0x46).data, hex("01 02 03"));
  EXPECT_EQ(run(module, 0x47, hex("01 02 03")).status, kSimStatusBadCommand);  // 16 bytes or nothing
  // 0x22 answers the next touch at the raw size, so the blank touch yields blank(20, 10).
  EXPECT_EQ(run(module, 0x22, hex("07")).data, SimFingerImages::blank(20, 10));
  ASSERT_EQ(run(module, 0x20, hex("01")).status, 0x00);
  // short_image 5 drops five bytes from the next image, so 20×10 = 200 becomes 195. short_params 1
  // drops one parameter byte from the read-back.
  module.update([](SimFpModule& m) {
    std::string error;
    ASSERT_TRUE(m.config().set("fault.short_image", "5", &error)) << error;
    ASSERT_TRUE(m.config().set("fault.short_params", "1", &error)) << error;
  });
  EXPECT_EQ(run(module, 0x21).data.size(), 200u - 5u);
  EXPECT_EQ(run(module, 0x46).data, hex("01 02"));
  // The moh module still answers 0x43 with the type-0 image bytes at 6400.
  EXPECT_EQ(run(module, 0x43).data, SimFingerState::imageBytes(0, 6400));  // as on a match-on-card module

  // A match-on-card module keeps its chunked image on 46.
  SimFpModule moc(configWith({{"touch.script", "print:1"}}));
  // On the default kind, 0x46 answers 0x00 as an image command, and 0x20 is not recognised.
  EXPECT_EQ(run(moc, 0x46).status, 0x00);
  EXPECT_EQ(run(moc, 0x20, hex("01")).status, kSimStatusBadCommand);
  std::string error;
  SimModuleConfig c;
  // Unknown kinds, a raw width of 0, and print words with a non-numeric finger or index are all
  // refused.
  EXPECT_FALSE(c.set("module.kind", "mos", &error));
  EXPECT_FALSE(c.set("moh.raw_width", "0", &error));
  EXPECT_FALSE(SimParseTouchScript("print:x"));
  EXPECT_FALSE(SimParseTouchScript("print:1:x"));
}

TEST(SimFingerImages, ImpressionsAreDeterministicFingerLikeAndDistinct) {
  const SimBytes a = SimFingerImages::impression(3, 0, 96, 96);
  // impression(finger, index, w, h) is deterministic; changing the index or the finger changes the
  // bytes.
  EXPECT_EQ(a, SimFingerImages::impression(3, 0, 96, 96));
  const SimBytes b = SimFingerImages::impression(3, 1, 96, 96);
  const SimBytes other = SimFingerImages::impression(4, 0, 96, 96);
  EXPECT_NE(a, b);
  EXPECT_NE(a, other);
  // Dark ridges on a light ground: both tones are well represented, and most
  // pixels stay inside the grey range of a print.
  size_t dark = 0, light = 0, inRange = 0;
  for (uint8_t v : a) {
    dark += v < 90;
    light += v > 170;
    inRange += v >= 25 && v <= 235;
  }
  // Each tone must cover more than a fifth of the pixels, and 95% of the pixels must fall within
  // 25..235.
  EXPECT_GT(dark, a.size() / 5);
  EXPECT_GT(light, a.size() / 5);
  EXPECT_GT(inRange, a.size() * 95 / 100);
  // A plugged-in source replaces the generator.
  SimFingerImages images;
  // setSource replaces the generator for this instance. The callback receives the finger, the
  // index, the width and the height.
  images.setSource([](uint32_t finger, uint32_t, size_t w, size_t h) { return SimBytes(w * h, uint8_t(finger)); });
  EXPECT_EQ(images.make(9, 0, 2, 2), SimBytes(4, 9));
  const std::string path = testing::TempDir() + "/impression.pgm";
  ASSERT_TRUE(SimFingerImages::writePgm(path, a, 96, 96));
  // writePgm refuses dimensions that do not match the data: 95×96 = 9120 is not the 9216 bytes of
  // a 96×96 image.
  EXPECT_FALSE(SimFingerImages::writePgm(path, a, 95, 96));
}
