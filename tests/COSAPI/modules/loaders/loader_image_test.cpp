// Progress arithmetic and the image walks the loaders share.
#include <gtest/gtest.h>

#include "COSCommon.h"
#include "FPLoaderImage.h"
#include "FPLoaderProgress.h"
#include "LoaderTestKit.h"

using namespace loadertest;

TEST(FPLoaderProgress, WholePercentagesTruncatedNeverAbove100) {
  struct Case {
    uint64_t done, total, percent;
  } cases[] = {
      {0, 24, 0},   {16, 24, 66},   {2, 3, 66},   {4096, 5000, 81},      {4096, 4097, 99},
      {24, 24, 100}, {30, 24, 100}, {5, 0, 0},    {UINT64_MAX - 1, UINT64_MAX, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FPLoaderProgress::percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
  }
  Progress p;
  FPLoaderProgress::report(&Progress::callback, &p, 1, 2);
  FPLoaderProgress::finish(&Progress::callback, &p);
  FPLoaderProgress::report(nullptr, &p, 1, 2);
  EXPECT_EQ(p.seen, (std::vector<uint64_t>{50, 100}));
}

TEST(FPLoaderImage, WalksStopAtTheFirstPieceThatDoesNotFit) {
  std::vector<FPLoaderImage::Piece> pieces;
  // APDU records: the data limit of the link counts.
  const Bytes record = apduRecord(0x01, Bytes(10, 0));
  EXPECT_EQ(FPLoaderImage::apduRecords(record.data(), record.size(), 10, &pieces), COS_OK);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].length, 17u);
  EXPECT_EQ(FPLoaderImage::apduRecords(record.data(), record.size(), 9, &pieces), COS_ERR_IN_DATA_INVALID);
  // A length field of FFFF over a short image is refused, not read past.
  const Bytes huge = {0x80, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(FPLoaderImage::apduRecords(huge.data(), huge.size(), 0xFFFF, &pieces), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(FPLoaderImage::eeRecords(huge.data(), huge.size(), 0xFFFF, &pieces), COS_ERR_IN_DATA_INVALID);
  Bytes frame = moduleFrame({0xEE, 0x01});
  frame[6] = 0xFF;
  EXPECT_EQ(FPLoaderImage::moduleFrames(frame.data(), frame.size(), &pieces), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(FPLoaderImage::moduleFrames(nullptr, 3, &pieces), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(FPLoaderImage::moduleFrames(nullptr, 0, &pieces), COS_OK);
  EXPECT_TRUE(pieces.empty());

  // Hex lines end at the length given even without a NUL.
  const Bytes t = text("A1\nB2\n");
  ASSERT_EQ(FPLoaderImage::hexLines(t.data(), 4, 2048, &pieces), COS_OK);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].next, 3u);
  // Text lines: a line feed beyond the image does not count.
  uint64_t end = 0;
  const Bytes lines = text("UAB\nUCD\n");
  EXPECT_EQ(FPLoaderImage::textLines(lines.data(), 7, 100, &pieces, &end), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(FPLoaderImage::textLines(lines.data(), 8, 1, &pieces, &end), COS_ERR_IN_DATA_INVALID);
  ASSERT_EQ(FPLoaderImage::textLines(lines.data(), 8, 2, &pieces, &end), COS_OK);
  EXPECT_EQ(end, 8u);
}
