// Synthetic prints through the algorithm's public entry points, shared by
// the algorithm benchmarks: sensor sizes, enrolment, probe extraction and one
// verification, as the fingerprint operations drive them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "LocalStorage_BMP.h"
#include "SimFingerprintImage.h"
#include "g3_algorithm.h"
#include "g3_probe_support.h"

namespace algoprints {

using Bytes = std::vector<uint8_t>;

// Image size handed to the algorithm, enrolment image count, and the raw
// window the sensor sees of a finger, of the sensor types measured. Type 19's
// raw 64 x 80 image is transposed and shrunk to 57 x 46 before the algorithm
// sees it, as the match-on-host operations prepare it; the others take the
// raw image as it is. Types 30 and 36 are never opened by the service; their
// sizes are the input planes of their networks.
struct Sensor {
  uint32_t type;
  int width, height, images;
  int raw_width, raw_height;
  bool prepared() const { return raw_width != width || raw_height != height; }
};
constexpr Sensor kSensors[] = {{19, 57, 46, 16, 64, 80},
                               {29, 120, 25, 20, 120, 25},
                               {30, 120, 25, 20, 120, 25},
                               {36, 132, 32, 20, 132, 32}};

inline const Sensor* find_sensor(uint32_t type) {
  for (const Sensor& s : kSensors)
    if (s.type == type) return &s;
  return nullptr;
}

// A raw window brought to the algorithm's size as the match-on-host
// operations do it: transposed (rows become columns), then rescaled by area
// averaging. Empty when the window has the wrong size.
inline Bytes prepare(const Bytes& raw, const Sensor& s) {
  if (raw.size() != static_cast<size_t>(s.raw_width) * s.raw_height) return {};
  if (!s.prepared()) return raw;
  Bytes turned(raw.size()), out(static_cast<size_t>(s.width) * s.height);
  if (LocalStorage_BMP::rotateBmp(static_cast<unsigned long>(s.raw_width),
                                  static_cast<unsigned long>(s.raw_height), raw.data(),
                                  turned.data()) != 0 ||
      LocalStorage_BMP::resaleBmp(static_cast<unsigned long>(s.raw_height),
                                  static_cast<unsigned long>(s.raw_width), turned.data(),
                                  static_cast<unsigned long>(s.width),
                                  static_cast<unsigned long>(s.height), out.data()) != 0)
    return {};
  return out;
}

inline Bytes impression(const SimFingerprintImage& finger, const Sensor& s, uint64_t index) {
  return finger.impression(s.width, s.height, finger.defaultImpression(index));
}

struct Enrolment {
  Bytes templ;
  int images = 0;
  int bad = 0;
  int redundant = 0;
};

// Enrols the images in order until the enrolment completes.
inline Enrolment enrol_from(const Sensor& s, const std::vector<Bytes>& images) {
  Enrolment e;
  _enroll_context_* c = enroll_init();
  if (c == nullptr) return e;
  set_enroll_context(c, G3_CTX_MAX_ENROLL, static_cast<uint32_t>(s.images));
  set_enroll_context(c, G3_CTX_REDUNDANT_MODE, 1);
  int32_t rc = 0;
  for (size_t i = 0; i < images.size() && rc != G3_ENROLL_COMPLETE; ++i) {
    int32_t percentage = 0, x = 0, y = 0, engine = 0;
    uint32_t quick = 0, direction = 0;
    rc = enroll_ex(images[i].data(), s.width, s.height, c, &percentage, 0, 0, &x, &y, &quick,
                   &direction, &engine);
    ++e.images;
    if (rc == G3_BAD_IMAGE) ++e.bad;
    if (rc == G3_ENROLL_REDUNDANT || rc == G3_ENROLL_REDUNDANT_ACCEPTED) ++e.redundant;
  }
  uint32_t length = 0;
  if (rc == G3_ENROLL_COMPLETE) {
    const uint8_t* t = get_enroll_template(c, &length);
    if (t != nullptr) e.templ.assign(t, t + length);
  }
  enroll_uninit(c);
  return e;
}

// Enrols impressions 0.. of the finger (at most three times the image count).
inline Enrolment enrol(const SimFingerprintImage& finger, const Sensor& s) {
  std::vector<Bytes> images;
  for (uint64_t i = 0; i < 3 * static_cast<uint64_t>(s.images); ++i)
    images.push_back(impression(finger, s, i));
  return enrol_from(s, images);
}

inline Bytes probe_of(const Bytes& image, const Sensor& s) {
  return g3test::extract_probe(image, s.width, s.height);
}

struct Decision {
  int32_t rc = -1;
  int32_t score = 0;
  bool updated = false;
};

// One verification of `probe` against `templ` alone; with learning, an
// updated template replaces `templ`.
inline Decision verify_one(Bytes& templ, Bytes probe, int32_t learning) {
  Decision d;
  uint8_t* data = templ.data();
  int32_t length = static_cast<int32_t>(templ.size());
  _verify_init_ record{&data, &length, 1};
  if (verify_init(&record) != 0) return d;
  Bytes out(G3_TEMPLATE_CAPACITY);
  _verify_info_ info{};
  info.probe = probe.data();
  info.probe_length = static_cast<int32_t>(probe.size());
  info.template_out = out.data();
  info.matched_index = -1;
  info.try_index = -1;
  info.learning = learning;
  d.rc = verify(&info);
  d.score = info.score;
  d.updated = d.rc == 0 && info.template_updated == 1 && info.template_length > 0;
  if (d.updated) templ.assign(out.begin(), out.begin() + info.template_length);
  verify_uninit();
  return d;
}

}  // namespace algoprints
