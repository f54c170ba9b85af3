// Drives the algorithm through its public entry points on synthetic prints.
#pragma once

#include "SimFingerprintImage.h"
#include "ZuvuZorerozedUDA/g3_api.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_probe_support.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace g3test {

using Bytes = std::vector<uint8_t>;

// A sensor's type code for initialisation, its image size, and `images`, which `enrol` uses as the
// context's maximum enrolment count.
struct Sensor {
  uint32_t type;
  int width, height, images;
};
constexpr Sensor kSensor19{19, 57, 46, 16};
constexpr Sensor kSensor29{29, 120, 25, 20};

// The print depends only on `finger`; `index` picks which impression of it is rendered at the
// sensor's size.
inline Bytes print_image(const Sensor& s, uint64_t finger, uint64_t index) {
  const SimFingerprintImage print(finger);
  return print.impression(s.width, s.height, print.defaultImpression(index));
}

// The size is multiplied as size_t so that width times height cannot overflow int.
inline Bytes blank_image(const Sensor& s, uint8_t grey = 200) {
  return Bytes(static_cast<size_t>(s.width) * static_cast<size_t>(s.height), grey);
}

// An extraction of an image into `feature` that starts a frame stack
// (stack_continue 0; set it to add to the stack).
inline _extract_info stacking(const Bytes& image, Bytes& feature, const Sensor& s = kSensor19) {
  // Value-initialised so that every field not set below, stack_continue among them, starts at
  // zero.
  _extract_info info{};
  info.image = const_cast<uint8_t*>(image.data());
  info.feature = feature.data();
  info.width = s.width;
  info.height = s.height;
  // The caller must give `feature` at least G3_PROBE_FEATURE_CAPACITY bytes, since that capacity
  // is passed with its data pointer.
  info.feature_capacity = G3_PROBE_FEATURE_CAPACITY;
  info.stack_enable = 1;
  return info;
}

// Opens and closes the algorithm state around each test and checks that the
// algorithm's own blocks do not outlive it.
class ApiTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves only this helper, so the calling test goes on unless it checks for
  // a fatal failure.
  void open(uint32_t type, const uint8_t* decision = nullptr, int32_t length = 0) {
    ASSERT_EQ(algorithm_initialization_by_sensor(decision, length, type, 0), 0);
    ASSERT_EQ(g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, WGT_IMAGE_MATCH_PREDICT), 0);
  }
  void TearDown() override {
    // A verification session still open is closed before the algorithm state is released.
    if (g_g3_algo_api_state == G3_STATE_VERIFYING) verify_uninit();
    uint8_t decision[G3_DECISION_DATA_SIZE];
    algorithm_uninitialization(decision, sizeof decision);
    // Restores the shared match index array to the identity order and clears the enrolment
    // database, so that no test sees another test's state.
    for (int32_t i = 0; i < G3_MAX_TEMPLATES; ++i) g_match_index_array[i] = i;
    g_g3_enroll_db = {};
  }

  struct Outputs {
    int32_t percentage = -7, x = 0, y = 0, engine = 0;
    uint32_t quick = 0, direction = 0;
  };
  // Forwards every out-parameter of enroll_ex into `o`; `enrol` treats a return of 2 as a
  // completed enrolment.
  int32_t add(_enroll_context_* c, const Sensor& s, const Bytes& image, Outputs& o) {
    return enroll_ex(image.data(), s.width, s.height, c, &o.percentage, 0, 0, &o.x, &o.y, &o.quick,
                     &o.direction, &o.engine);
  }

  // Enrols impressions first..first+images-1 of a finger as the fingerprint
  // operations do; an empty result when the enrolment does not complete.
  Bytes enrol(const Sensor& s, uint64_t finger, uint64_t first = 0) {
    _enroll_context_* c = enroll_init();
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return {};
    EXPECT_EQ(set_enroll_context(c, G3_CTX_MAX_ENROLL, static_cast<uint32_t>(s.images)), 0);
    EXPECT_EQ(set_enroll_context(c, G3_CTX_REDUNDANT_MODE, 1), 0);
    int32_t rc = 0;
    Outputs o;
    // Tries at most three times the sensor's image count, stopping as soon as a call returns 2;
    // only that last return code decides whether a template is read.
    for (uint64_t i = first; i < first + 3 * static_cast<uint64_t>(s.images) && rc != 2; ++i)
      rc = add(c, s, print_image(s, finger, i), o);
    Bytes out;
    uint32_t length = 0;
    if (rc == 2) {
      const uint8_t* t = get_enroll_template(c, &length);
      // A null template leaves the result empty, which is the same as a failed enrolment.
      if (t != nullptr) out.assign(t, t + length);
    }
    EXPECT_EQ(enroll_uninit(c), 0);
    return out;
  }

  // A packed probe of the image, or an empty one.
  Bytes probe(const Sensor& s, const Bytes& image) { return extract_probe(image, s.width, s.height); }

  int32_t load(const std::vector<Bytes>& templates) {
    std::vector<uint8_t*> data;
    std::vector<int32_t> lengths;
    for (const Bytes& t : templates) {
      // An empty template is passed as a null pointer with length 0.
      data.push_back(t.empty() ? nullptr : const_cast<uint8_t*>(t.data()));
      lengths.push_back(static_cast<int32_t>(t.size()));
    }
    // The record points into the local vectors, so it is valid only for this call.
    _verify_init_ record{data.data(), lengths.data(), static_cast<int32_t>(templates.size())};
    return verify_init(&record);
  }

  struct Decision {
    int32_t rc;
    _verify_info_ info;
    Bytes updated;
  };
  Decision match(Bytes probe_feature, int32_t try_index = -1, int32_t learning = 0,
                 int32_t extra_pass = 0) {
    Decision d{};
    // The output buffer is sized to full capacity for verify, then cut to the template_length that
    // verify reports.
    d.updated.resize(G3_TEMPLATE_CAPACITY);
    d.info.probe = probe_feature.empty() ? nullptr : probe_feature.data();
    d.info.probe_length = static_cast<int32_t>(probe_feature.size());
    d.info.template_out = d.updated.data();
    d.info.matched_index = -1;
    d.info.try_index = try_index;
    d.info.learning = learning;
    d.info.extra_pass = extra_pass;
    d.rc = verify(&d.info);
    d.updated.resize(static_cast<size_t>(d.info.template_length));
    // Both pointers are cleared because they point into this call's `probe_feature` and
    // `d.updated`, which would leave them dangling once `d` is returned.
    d.info.probe = nullptr;
    d.info.template_out = nullptr;
    return d;
  }
};

}  // namespace g3test
