/*
 * Keeps a per-thread count of weight words, set by each Weights destructor and read by
 * ml_last_weight_words, logs allocation failures, and turns scores into percentages through
 * fixed-point exponential tables.
 */
#include "ml_model/ml_common.h"

#include "ml_model/ml_model.h"
#include "g3_table/g3_ml_tables.h"

namespace {
thread_local int32_t g_last_weight_words = 0;
}

namespace ml {

void set_last_weight_words(int32_t words) { g_last_weight_words = words; }

void report_failure(const char* network) {
  output_log(G3_LOG_ERROR, "DUD-ADIRIZO", "ml_model", network, 0, "%s==>no memory, fallback",
             network);
}

}  // namespace ml

int32_t ml_last_weight_words() { return g_last_weight_words; }

extern "C" void ml_percentage_softmax(const int32_t* outputs, int32_t n, int32_t* pct) {
  int32_t m = outputs[0];
  for (int32_t k = 1; k < n; ++k)
    if (outputs[k] > m) m = outputs[k];
  int64_t e[8] = {};
  int64_t sum = 0;
  for (int32_t k = 0; k < n && k < 8; ++k) {
    const int64_t d = static_cast<int64_t>(outputs[k]) - m;
    if (d < -4095) continue;
    const int64_t u = d + 4095;
    // Adding 2^25 before the shift by 26 rounds to nearest.
    e[k] = (static_cast<int64_t>(exp_rem_1024[u % 256]) * exp_i64[u / 256] + (int64_t{1} << 25)) >>
           26;
    sum += e[k];
  }
  // Truncating division: shares may sum below 100; four equal outputs give 25 each.
  for (int32_t k = 0; k < n && k < 8; ++k) pct[k] = static_cast<int32_t>(100 * e[k] / sum);
}
