// Every network's outputs on a seeded random weight table: one row per
// network in network_outputs.txt, whose expected results an independent
// reference (gen_network_outputs.py) computed from the layer rules. Each row
// names the network, the splitmix64 seed and ranges of its weight table and
// inputs (drawn here the same way), the index-weighted sums of both (so that
// a generator mismatch shows as such) and the results of every case; that
// the reference still writes the committed file is checked with the other
// generators (weight_tables_test).
#include "dl_api/dl_api.h"
#include "g3_sys/KernelSysLib.h"
#include "ml_model/ml_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Values = std::vector<int32_t>;

// Implements the splitmix64 generator. Its draws must match the reference generator exactly, and
// each row's index sums confirm that they do.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  Values values(size_t n, int64_t lo, int64_t hi) {
    Values v(n);
    // The span is computed in 64 bits, so ranges up to 2^32 wide fit. Example: lo = -2 and hi = 2
    // give a span of 5, so a draw of 12 maps to -2 + 2 = 0.
    const auto span = static_cast<uint64_t>(hi - lo + 1);
    for (auto& x : v) x = static_cast<int32_t>(lo + static_cast<int64_t>(next() % span));
    return v;
  }

 private:
  uint64_t state_;
};

// Weights each value by its 1-based position with unsigned 32-bit wraparound, so reordered or
// shifted values change the sum. Example: {3, -1} gives 3 + 2 * 0xFFFFFFFF, which wraps to 1.
uint32_t index_sum(const Values& v) {
  uint32_t s = 0;
  for (size_t i = 0; i < v.size(); ++i) s += static_cast<uint32_t>(i + 1) * static_cast<uint32_t>(v[i]);
  return s;
}

// w x h planes into planes of (w + 2) x (h + 2) with a zero border, at `to`.
void pad_into(const Values& in, int w, int h, int planes, int32_t* to) {
  const int pw = w + 2, plane = pw * (h + 2);
  for (int c = 0; c < planes; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        to[c * plane + (y + 1) * pw + x + 1] = in[static_cast<size_t>((c * h + y) * w + x)];
}

Values padded(const Values& in, int w, int h, int planes = 1) {
  Values out(static_cast<size_t>((w + 2) * (h + 2) * planes), 0);
  pad_into(in, w, h, planes, out.data());
  return out;
}

// Returns the 128 bytes starting at `offset`, each widened to int32, because the descriptors are
// compared byte by byte.
Values bytes_at(const void* base, size_t offset) {
  const auto* b = static_cast<const uint8_t*>(base) + offset;
  return Values(b, b + 128);
}

// words is both the table length drawn for the row and the count that ml_last_weight_words must
// report after every case.
struct Network {
  int32_t words;
  size_t input;  // values per case
  std::function<Values(const int32_t* w, const Values& x)> run;
};

// Runs the three networks that share this signature: the block is padded to 18 x 18, and the
// result holds the class followed by the four percentages.
Network qty_zi616(int32_t (*net)(const int32_t*, int32_t, int32_t, int32_t*, const int32_t*, int32_t*)) {
  return {2388, 256, [net](const int32_t* w, const Values& x) {
            const Values block = padded(x, 16, 16);
            Values work(3104, 0);
            int32_t pct[4] = {};
            const int32_t r = net(block.data(), 16, 16, work.data(), w, pct);
            return Values{r, pct[0], pct[1], pct[2], pct[3]};
          }};
}

// Edge networks on a strip of `w` columns and `rows` rows: the whole strip.
Network edge(int32_t words, int w, int rows, int known, size_t work_words,
             int32_t (*net)(int32_t*, int32_t, int32_t, const int32_t*, int32_t*)) {
  return {words, static_cast<size_t>(w * rows), [=](const int32_t* wt, const Values& x) {
            Values strip = x;
            // The scratch area is filled with a nonzero pattern, and the whole strip, known rows
            // included, is returned for comparison.
            Values work(work_words, 0x5a5a5a5a);
            EXPECT_EQ(net(strip.data(), w, known, wt, work.data()), 0);
            return strip;
          }};
}

// The networks with hand-written layers also have a row whose 32-bit sums
// wrap (name + "_wrapping").
Network edge_2() {
  // Both this row and its "_wrapping" twin use this runner; the rows differ only in the seed and
  // ranges given in the file.
  return {23938, 124 * 6, [](const int32_t* w, const Values& x) {
            Values image = x;
            EXPECT_EQ(ml_vgg_generate_edge_2(image.data(), 124, 5, w), 0);
            return image;
          }};
}

Network cnn_latent() {
  // The 800 input values are passed straight through; only the single result is returned.
  return {13050, 800, [](const int32_t* w, const Values& x) { return Values{ml_cnn_latent_2x400(x.data(), w)}; }};
}

using Plain = int32_t (*)(const int32_t*, int32_t, int32_t, const int32_t*);

Network plain(int32_t words, int w, int h, int c, Plain net) {
  return {words, static_cast<size_t>(w * h * c),
          [=](const int32_t* wt, const Values& x) { return Values{net(x.data(), w, h, wt)}; }};
}

using Family = int32_t (*)(const int32_t*, int32_t, int32_t, int32_t, const int32_t*);

Network family(int32_t words, int w, int h, int c, Family net) {
  return {words, static_cast<size_t>(w * h * c),
          [=](const int32_t* wt, const Values& x) { return Values{net(x.data(), w, h, c, wt)}; }};
}

using Palm = int32_t (*)(const int32_t*, int32_t, int32_t, const int32_t*, int32_t*);

Network with_percentages(int32_t words, int w, int h, int c, Palm net) {
  return {words, static_cast<size_t>(w * h * c), [=](const int32_t* wt, const Values& x) {
            int32_t pct[2] = {-1, -1};
            const int32_t r = net(x.data(), w, h, wt, pct);
            return Values{r, pct[0], pct[1]};
          }};
}

// The margin d = s0 - s1 of the residual finger-block network, found from
// its answers: 1 exactly when the margin exceeds d.
int32_t finger_block_margin(const int32_t* w, const Values& x) {
  auto answer = [&](int32_t margin) {
    Values block = x;
    return ml_rn_is_finger_block(block.data(), margin, w);
  };
  // The bounds are 64-bit, so hi - lo and the midpoint cannot overflow over the full int32 range.
  int64_t lo = INT32_MIN, hi = INT32_MAX;  // answer(lo) 0, answer(hi) 1
  // If either end breaks the rule, INT32_MIN is returned, and it will not match an expected
  // margin.
  if (answer(INT32_MIN) != 0 || answer(INT32_MAX) != 1) return INT32_MIN;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    (answer(static_cast<int32_t>(mid)) == 1 ? hi : lo) = mid;
  }
  return static_cast<int32_t>(lo);
}

const std::map<std::string, Network>& networks() {
  // This is built once on first use. Keys must match the row names exactly, and the final check of
  // the test demands exactly one row per key.
  static const std::map<std::string, Network> table = {
      // block classification
      {"ml_vgg_inference_qty_16",
       {4563, 256,
        [](const int32_t* w, const Values& x) { return Values{ml_vgg_inference_qty_16(x.data(), 16, 16, w)}; }}},
      {"ml_vgg_inference_qty_ZI616_16", qty_zi616(ml_vgg_inference_qty_ZI616_16)},
      {"ml_vgg_inference_qty_ZI528_ZI616_16", qty_zi616(ml_vgg_inference_qty_ZI528_ZI616_16)},
      {"MLqty_predict_ZI616_16", qty_zi616(MLqty_predict_ZI616_16)},
      {"ml_vgg_inference_qty_ZI528_16",
       {2132, 256,
        [](const int32_t* w, const Values& x) {
          const Values block = padded(x, 16, 16);
          // The 800 extra words hold eight pooled planes of 100 values each.
          Values work(2592 + 800, 0);
          int32_t pct[4] = {};
          const int32_t r = ml_vgg_inference_qty_ZI528_16(block.data(), 16, 16, work.data(), w, pct);
          return Values{r, pct[0], pct[1], pct[2], pct[3]};
        }}},
      {"ml_vgg_inference_qty_32",
       {5165, 1024,
        [](const int32_t* w, const Values& x) {
          const Values block = padded(x, 32, 32);
          Values work(8192, 0);
          return Values{ml_vgg_inference_qty_32(block.data(), 32, 32, work.data(), w)};
        }}},
      {"ml_vgg_inference_qty",
       {297, 256,
        [](const int32_t* w, const Values& x) {
          int32_t s[3] = {};
          const int32_t r = ml_vgg_inference_qty(x.data(), s, w);
          return Values{r, s[0], s[1], s[2]};
        }}},
      {"mlvgg_inference",
       {292, 256,
        [](const int32_t* w, const Values& x) {
          int32_t s[2] = {};
          const int32_t r = mlvgg_inference(x.data(), s, w);
          return Values{r, s[0], s[1]};
        }}},
      {"ml_rn_is_finger_block",
       {13530, 1024, [](const int32_t* w, const Values& x) { return Values{finger_block_margin(w, x)}; }}},
      // border extension and enhancement
      {"ml_vgg_generate_edge", edge(5089, 14, 6, 5, 320 * 14, ml_vgg_generate_edge)},
      {"ml_vgg_generate_edge_11to5", edge(5641, 14, 16, 11, 509 * 14 - 262, ml_vgg_generate_edge_11to5)},
      {"ml_vgg_generate_edge_11to5_v1",
       edge(3101, 14, 16, 11, 289 * 14 - 262, ml_vgg_generate_edge_11to5_v1)},
      {"ml_vgg_generate_edge_7to3", edge(3101, 14, 10, 7, 140 * 14 - 280, ml_vgg_generate_edge_7to3)},
      {"ml_vgg_generate_edge_2", edge_2()},
      {"ml_vgg_generate_edge_2_wrapping", edge_2()},
      {"ml_predict_SuperResolution",
       {1113, 63,
        [](const int32_t* w, const Values& x) {
          Values out(63, -1);
          EXPECT_EQ(ml_predict_SuperResolution(x.data(), out.data(), 9, 7, w), 0);
          return out;
        }}},
      {"ml_generate_WettoNormal",
       {1113, 63,
        [](const int32_t* w, const Values& x) {
          Values out(63, -1);
          EXPECT_EQ(ml_generate_WettoNormal(x.data(), out.data(), 9, 7, w), 0);
          return out;
        }}},
      // descriptors: the input planes at the start of the work area
      {"ml_vgg_descriptor_typical_2input_5layers",
       {33564, 2 * 18 * 18,
        [](const int32_t* w, const Values& x) {
          // The same buffer serves as both input and work area, and the descriptor is read as
          // bytes at byte offset 21600.
          Values work(21728 / 4, 0);
          pad_into(x, 18, 18, 2, work.data());
          ml_vgg_descriptor_typical_2input_5layers(work.data(), 18, 18, w, work.data());
          return bytes_at(work.data(), 21600);
        }}},
      {"ml_vgg_descriptor_typical_2channel",
       {33564, 2 * 16 * 16,
        [](const int32_t* w, const Values& x) {
          Values work(22720 / 4, 0);
          // This form takes int16 input, so the padded planes are narrowed into the start of the
          // work area.
          auto* in16 = reinterpret_cast<int16_t*>(work.data());
          const Values p = padded(x, 16, 16, 2);
          for (size_t i = 0; i < p.size(); ++i) in16[i] = static_cast<int16_t>(p[i]);
          ml_vgg_descriptor_typical_2channel(in16, 16, 16, w, work.data());
          return bytes_at(work.data(), 22592);
        }}},
      {"ml_vgg_descriptor_typical_3channel",
       {33600, 3 * 16 * 16,
        [](const int32_t* w, const Values& x) {
          Values work(22720 / 4, 0);
          pad_into(x, 16, 16, 3, work.data());
          std::vector<uint8_t> record(22720, 0);
          // This form writes its descriptor into a separate byte record rather than into the work
          // area.
          ml_vgg_descriptor_typical_3channel(work.data(), 16, 16, w, record.data());
          return bytes_at(record.data(), 22592);
        }}},
      {"ml_one_dimention",
       {8868 + 64 * 48, 2 * 8 * 6,
        [](const int32_t* w, const Values& x) {
          // The record is prefilled with 7, so any bytes the network leaves alone show up in the
          // result.
          std::vector<uint8_t> record(22720, 7);
          EXPECT_EQ(ml_one_dimention(x.data(), 8, 6, w, record.data()), 0);
          return bytes_at(record.data(), 22592);
        }}},
      // match prediction
      {"ml_inference_predict_ZI616_c3", family(6870, 45, 8, 3, ml_inference_predict_ZI616)},
      {"ml_inference_predict_ZI616_c5", family(6942, 45, 8, 5, ml_inference_predict_ZI616)},
      {"ml_inference_predict_ZI616_neon_s16",
       {6906, 45 * 8 * 4,
        [](const int32_t* w, const Values& x) {
          // Each int32 input is narrowed to int16 for this form.
          const std::vector<int16_t> in16(x.begin(), x.end());
          return Values{ml_inference_predict_ZI616_neon_s16(in16.data(), 45, 8, 4, w)};
        }}},
      {"ml_inference_predict_DA617", family(6430, 42, 9, 5, ml_inference_predict_DA617)},
      {"ml_inference_predict_ZI528_50x10_5ch", plain(7454, 50, 10, 5, ml_inference_predict_ZI528_50x10_5ch)},
      {"ml_inference_predict_ZI528_50x10", plain(7382, 50, 10, 3, ml_inference_predict_ZI528_50x10)},
      {"ml_inference_predict_ZU523_55x10", plain(7894, 55, 10, 3, ml_inference_predict_ZU523_55x10)},
      {"ml_inference_predict_ZU523_48x11", family(7454, 48, 11, 5, ml_inference_predict_ZU523_48x11)},
      {"ml_vgg_predict_VO525_score", plain(10454, 50, 13, 3, ml_vgg_predict_VO525_score)},
      {"ml_vgg_predict_VO525_17x17", plain(5334, 17, 17, 3, ml_vgg_predict_VO525_17x17)},
      {"ml_inference_predict_ZO521_19x19", plain(5334, 19, 19, 3, ml_inference_predict_ZO521_19x19)},
      // older per-sensor match predictors
      {"ml_vgg_predict_DO713_36p", plain(21974, 36, 36, 3, ml_vgg_predict_DO713_36p)},
      {"ml_vgg_predict_DO713_46p", plain(32214, 46, 46, 3, ml_vgg_predict_DO713_46p)},
      {"ml_vgg_predict_DO713_35p", plain(17622, 35, 35, 3, ml_vgg_predict_DO713_35p)},
      {"ml_vgg_predict_DO713_51p", plain(38102, 51, 51, 3, ml_vgg_predict_DO713_51p)},
      {"ml_vgg_predict_DO713_learning", plain(38066, 51, 51, 2, ml_vgg_predict_DO713_learning)},
      {"ml_vgg_predict_DO713_31p_QTY", plain(13818, 31, 31, 4, ml_vgg_predict_DO713_31p_QTY)},
      {"ml_vgg_predict_G6_31p", plain(13782, 31, 31, 3, ml_vgg_predict_G6_31p)},
      {"ml_vgg_predict_G6_31p_dist128", plain(14618, 31, 31, 3, ml_vgg_predict_G6_31p_dist128)},
      {"ml_vgg_predict_ZI528_50p", plain(38102, 50, 50, 3, ml_vgg_predict_ZI528_50p)},
      {"ml_vgg_predict_DI522_18p", plain(5334, 18, 18, 3, ml_vgg_predict_DI522_18p)},
      {"ml_vgg_predict_DI522_14p", plain(26578, 14, 14, 3, ml_vgg_predict_DI522_14p)},
      {"ml_inference_predict_ZI528_450", plain(7382, 50, 9, 3, ml_inference_predict_ZI528_450)},
      {"ml_vgg_predict_ZI528_450", plain(7382, 50, 9, 3, ml_vgg_predict_ZI528_450)},
      {"ml_vgg_predict_ZI528_50x9p", plain(16682, 50, 9, 3, ml_vgg_predict_ZI528_50x9p)},
      {"ml_vgg_predict_ZI528_50x9", plain(13258, 50, 9, 3, ml_vgg_predict_ZI528_50x9)},
      {"ml_vgg_predict_ZI528_56x8", plain(8406, 56, 8, 3, ml_vgg_predict_ZI528_56x8)},
      {"ml_vgg_predict_ZI528", plain(15956, 27, 6, 3, ml_vgg_predict_ZI528)},
      {"ml_vgg_predict_DO713", plain(19494, 48, 48, 3, ml_vgg_predict_DO713)},
      {"ml_vgg_predict_ZI702", plain(115813, 36, 48, 2, ml_vgg_predict_ZI702)},
      {"ml_vgg_predict_RU516_Embedded", plain(798, 21, 17, 3, ml_vgg_predict_RU516_Embedded)},
      {"ml_vgg6", plain(1238 + 32 * 120, 20, 12, 3, ml_vgg6)},
      {"ml_vgg6_linear", plain(1921 + 8 * 120, 20, 12, 2, ml_vgg6_linear)},
      // fake-finger detectors and coverage estimators
      {"ml_inference_predict_RU516_int16", plain(117742, 64, 56, 1, ml_inference_predict_RU516_int16)},
      {"ml_inference_predict_RU516_int8", plain(117742, 64, 56, 1, ml_inference_predict_RU516_int8)},
      {"ml_inference_predict_RU516_int16_2", plain(6722, 56, 56, 1, ml_inference_predict_RU516_int16_2)},
      {"ml_inference_predict_VDM_ZI528", plain(1777, 120, 25, 1, ml_inference_predict_VDM_ZI528)},
      {"ml_vgg_predict_528_VDM_crop_116", plain(1497, 116, 21, 1, ml_vgg_predict_528_VDM_crop_116)},
      {"ml_predict_VDM", plain(2617, 57, 46, 1, ml_predict_VDM)},
      // latent pairs
      {"ml_fc4", {34049, 6, [](const int32_t* w, const Values& x) { return Values{ml_fc4(x.data(), w)}; }}},
      {"ml_fc6_latent_12",
       {42497, 12, [](const int32_t* w, const Values& x) { return Values{ml_fc6_latent_12(x.data(), w)}; }}},
      {"ml_fc3_latent_12",
       {833, 12, [](const int32_t* w, const Values& x) { return Values{ml_fc3_latent_12(x.data(), w)}; }}},
      {"ml_cnn_latent_2x400", cnn_latent()},
      {"ml_cnn_latent_2x400_wrapping", cnn_latent()},
      // residual image classifiers
      {"ml_image_type_six_classes_616", plain(67294, 108, 20, 1, ml_image_type_six_classes_616)},
      {"ml_rn_inference_typical_palm_616",
       {26010, 108 * 20,
        [](const int32_t* w, const Values& x) {
          // The state is built from the input and must be released with uninit after inference. A
          // null state gives an empty result, and the size check then fails it.
          int32_t* state = ml_rn_mdl_typical_init(x.data(), 108, 20);
          if (state == nullptr) return Values{};
          const int32_t r = ml_rn_inference_typical_palm_616(state, 108, 20, w);
          ml_rn_mdl_typical_uninit(state);
          return Values{r};
        }}},
      {"ml_rn_inference_typical_palm_general",
       {26010, 108 * 20,
        [](const int32_t* w, const Values& x) {
          int32_t* state = ml_rn_mdl_typical_init(x.data(), 108, 20);
          if (state == nullptr) return Values{};
          int32_t pct[2] = {-1, -1};
          // The percentages are prefilled with -1 so that any slot the network leaves unwritten
          // shows up in the comparison.
          const int32_t r = ml_rn_inference_typical_palm_general(state, 108, 20, w, pct);
          ml_rn_mdl_typical_uninit(state);
          return Values{r, pct[0], pct[1]};
        }}},
      {"ml_rn_inference_typical_palm_general2C",
       with_percentages(17854, 108, 20, 2, ml_rn_inference_typical_palm_general2C)},
      {"ml_rn_inference_typical_palm_general1C",
       with_percentages(17818, 108, 20, 1, ml_rn_inference_typical_palm_general1C)},
      {"ml_rn_inference_typical_palm_DA617",
       with_percentages(37274, 132, 32, 1, ml_rn_inference_typical_palm_DA617)},
      {"ml_inference_water_detect", with_percentages(17702, 108, 20, 2, ml_inference_water_detect)},
      {"ml_inference_water_detect_617", with_percentages(34214, 132, 32, 2, ml_inference_water_detect_617)},
  };
  return table;
}

struct Row {
  std::string name;
  uint64_t seed = 0;
  // The first pair of ranges is for the weight table and the second for the inputs; both are
  // inclusive.
  int64_t wlo = 0, whi = 0, ilo = 0, ihi = 0;
  size_t cases = 0;
  uint32_t weight_sum = 0, input_sum = 0;
  Values expected;
};

// Skips blank lines and lines starting with '#'. A file that cannot be opened yields no rows,
// which the caller's ASSERT_FALSE catches.
std::vector<Row> read_rows(const std::string& path) {
  std::ifstream in(path);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Row r;
    std::string colon;
    s >> r.name >> r.seed >> r.wlo >> r.whi >> r.ilo >> r.ihi >> r.cases >> r.weight_sum >> r.input_sum >> colon;
    // A missing ':' means the header fields were misread.
    EXPECT_EQ(colon, ":") << line;
    // Values are read as int64 and then narrowed, so any value outside int32 would be cut to its
    // low 32 bits.
    for (int64_t v; s >> v;) r.expected.push_back(static_cast<int32_t>(v));
    rows.push_back(r);
  }
  return rows;
}

// The directory comes from a NETWORK_OUTPUTS_DIR definition given at build time.
const std::string kDir = NETWORK_OUTPUTS_DIR;

TEST(NetworkOutputs, EveryNetworkGivesTheReferenceOutputsOnItsSeededTable) {
  const std::vector<Row> rows = read_rows(kDir + "/network_outputs.txt");
  ASSERT_FALSE(rows.empty());
  std::map<std::string, int> seen;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++seen[row.name];
    const auto it = networks().find(row.name);
    ASSERT_NE(it, networks().end()) << "no runner for this row";
    const Network& net = it->second;
    SplitMix64 rng(row.seed);
    // The draw order must match the reference: the table first, then each case's inputs from the
    // same stream.
    const Values table = rng.values(static_cast<size_t>(net.words), row.wlo, row.whi);
    Values all_inputs;
    std::vector<Values> inputs;
    for (size_t c = 0; c < row.cases; ++c) {
      inputs.push_back(rng.values(net.input, row.ilo, row.ihi));
      all_inputs.insert(all_inputs.end(), inputs.back().begin(), inputs.back().end());
    }
    // A mismatch here points to the generator rather than to the network.
    ASSERT_EQ(index_sum(table), row.weight_sum) << "weight table drawn differently";
    ASSERT_EQ(index_sum(all_inputs), row.input_sum) << "inputs drawn differently";
    Values got;
    for (const Values& x : inputs) {
      const Values r = net.run(table.data(), x);
      got.insert(got.end(), r.begin(), r.end());
      // Checked after every case, so a network whose walk depends on its input still shows up.
      EXPECT_EQ(ml_last_weight_words(), net.words);
    }
    // Sizes are compared first because std::mismatch with three iterators reads row.expected only
    // up to got's length.
    ASSERT_EQ(got.size(), row.expected.size());
    const auto diff = std::mismatch(got.begin(), got.end(), row.expected.begin());
    if (diff.first != got.end()) {
      std::ostringstream all;
      // The full result list is printed only when it holds 40 values or fewer.
      if (got.size() <= 40)
        for (const int32_t v : got) all << ' ' << v;
      ADD_FAILURE() << "result " << (diff.first - got.begin()) << " of " << got.size() << " is "
                    << *diff.first << ", expected " << *diff.second
                    << (got.size() <= 40 ? "; all:" + all.str() : std::string());
    }
  }
  // One row per network, every network a row.
  for (const auto& [name, net] : networks()) EXPECT_EQ(seen[name], 1) << name;
}

}  // namespace
