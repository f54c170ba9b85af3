/*
 * Synthetic fingerprints for tests: a master print per finger seed and
 * impressions of it at any sensor size, with their ground truth.
 *
 * Master: an orientation field (a zero-pole model of 0 to 2 cores and deltas,
 * or, without singular points, a few low-frequency Fourier terms), and ridges
 * grown from sparse noise by repeated Gabor filtering along that field with
 * clipping, so that ridge endings and bifurcations appear on their own, and
 * a ridge detail of the finger's own (ridge width and edges vary, the same at
 * every touch) so that two fingers differ along their ridges as well as in
 * their minutiae. The master is a 256 x 256 field of values in [-1, 1] drawn
 * with a ridge period of kMasterPeriod pixels.
 *
 * Impression: the master seen through a translation, a rotation and a smooth
 * elastic displacement, with its own brightness, contrast, ridge width (dry or
 * wet) and Gaussian noise, optionally through a partial-contact ellipse, and
 * sampled bilinearly to the sensor size.
 *
 * Two families of impressions. The mild ones (`defaultImpression`) differ by
 * a few pixels and degrees: every impression of a finger shows nearly the
 * same area in nearly the same shape. The realistic ones
 * (`realisticImpression`) are whole prints, as a touch leaves them on a
 * large sensor, that vary as real touches do: the finger lands up to 20
 * pixels off the centre and turns up to 20 degrees, the skin stretches
 * (a smooth displacement of up to about a ridge period and a half that grows
 * away from where the finger first touched), pressure changes ridge width,
 * contrast and contact area, and dry skin breaks ridges while wet skin fills
 * valleys. Windows of sensor size are then cut from them (as a user's touches
 * land on a small sensor) by the caller. `period` sets the ridge period in
 * image pixels: the default 5 pixels is what the small sensors' raw images
 * show (57 x 46, 120 x 25, 64 x 80); extraction resamples them by about 1.8,
 * to the 8 to 10 pixels its detector is tuned for. Dark ridges lie at grey
 * levels of about 40, the valleys at about 220.
 *
 * Determinism: std::mt19937_64 with uniform and normal sampling of our own
 * (the standard distributions differ between library versions), so a seed
 * gives the same bytes with every compiler and standard library.
 */
#ifndef KO_SIM_FINGERPRINTIMAGE_H
#define KO_SIM_FINGERPRINTIMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SimFingerprintImage {
 public:
  static constexpr int kMasterSide = 256;
  static constexpr double kMasterPeriod = 9.0;

  struct MasterOptions {
    int cores = -1;   // 0..2; -1 draws the count from the seed
    int deltas = -1;  // 0..2; -1 draws it
  };

  struct ImpressionOptions {
    double dx = 0.0, dy = 0.0;     // image pixels: where the master centre lands, from the image centre
    double rotation = 0.0;         // degrees, counter-clockwise
    double elastic = 1.5;          // largest elastic displacement, image pixels
    double period = 5.0;           // ridge period in image pixels
    double brightness = 0.0;       // added grey levels
    double contrast = 1.0;         // scale of the ridge swing
    double ridgeWidth = 0.0;       // -0.5 (dry, thin ridges) .. 0.5 (wet, wide ridges)
    double noise = 6.0;            // Gaussian noise sigma, grey levels
    bool partialContact = false;   // an elliptic contact area, background outside
    uint64_t noiseSeed = 1;        // seeds the noise and the elastic field
    // Wavelength of the elastic field, image pixels.
    double elasticWavelength = 45.0;
    // Where the elastic field starts: within this distance (image pixels) of
    // the image centre the skin holds still and beyond it the displacement
    // grows to its full size over the same distance again; 0 is a uniform
    // field.
    double elasticHold = 0.0;
    // The finger's outline, an ellipse fixed on the finger (in master
    // coordinates, about the master's centre): `fingerContact` is its half
    // height as a share of half the master side (its half width is 0.8 of
    // that). Outside it is background; its inner eighth fades into it.
    // 0 draws no outline.
    double fingerContact = 0.0;
    double dryness = 0.0;          // 0..1: share of ridge breaks (dry skin)
    double wetness = 0.0;          // 0..1: share of filled valleys (wet skin)
    // Optical softness of the ridge edges: the spread (image pixels) of a
    // 3 x 3 blur of the ridge pattern; 0 keeps the hard edges.
    double blur = 0.0;
    // Mottle: the ridge swing varies along the ridges by up to this share
    // (uneven skin and ink-free contact), 0..1.
    double mottle = 0.0;
  };

  /* Ground truth of an impression. `contact` is the share of the image's
   * pixels in contact with the finger (0..1). */
  struct Truth {
    double dx, dy, rotation, contact;
  };

  explicit SimFingerprintImage(uint64_t fingerSeed);
  SimFingerprintImage(uint64_t fingerSeed, MasterOptions options);

  uint64_t seed() const { return m_seed; }
  int cores() const { return m_cores; }
  int deltas() const { return m_deltas; }
  /* Master value in [-1, 1] (ridge where negative); 0 outside the master. */
  double masterAt(double x, double y) const;
  /* The master as grey levels, kMasterSide squared bytes. */
  std::vector<uint8_t> masterImage() const;

  /* The impression, width x height bytes row by row, and its truth. */
  std::vector<uint8_t> impression(int width, int height, const ImpressionOptions& options,
                                  Truth* truth = nullptr) const;

  /* Default impression `index` of this finger: translation within +-6 image
   * pixels, rotation within +-5 degrees, elastic 1 to 2 pixels, brightness,
   * contrast, ridge width and noise (sigma 4 to 12) drawn from (seed, index). */
  ImpressionOptions defaultImpression(uint64_t index) const;

  /* Realistic impression `index` of this finger: a whole print of
   * kRealisticSide squared pixels at a ridge period of about 9.5 to 11
   * pixels as measured on the ridges (500 dpi; a nominal 8.5 to 10.5),
   * placed within +-20 pixels and turned within +-20 degrees, with the skin's
   * stretch (0.5 to 1.5 ridge periods at a wavelength of 15 to 25 periods,
   * held still within 2 to 5 periods of the centre), a pressure, a skin
   * condition (a third of the impressions dry, a sixth wet), soft and
   * mottled ridges and noise (sigma 3 to 8), all drawn from (seed, index).
   * Calibrated on real prints: see docs/algorithm-accuracy.md. */
  static constexpr int kRealisticSide = 300;
  ImpressionOptions realisticImpression(uint64_t index) const;

  /* A swipe: narrow frames of one finger sliding over the sensor. Frame i
   * sees the master moved by start + k x step image pixels, where k counts
   * the frames before it that were not pauses: a frame listed in `pauses`
   * repeats the previous position (zero shift), one listed in `gaps` shows
   * no finger (the background, at the position's count all the same). A
   * step well beyond what two frames share (say, more than half the frame
   * height along the swipe) makes a run too fast to track. Each frame has
   * its own noise. */
  struct SwipeOptions {
    int width = 120, height = 25;     // frame size
    int frames = 20;
    double startX = 0.0, startY = 0.0;  // master position of the first frame
    double stepX = 0.0, stepY = 3.0;    // shift per frame, image pixels
    std::vector<int> pauses;
    std::vector<int> gaps;
    ImpressionOptions look;  // ridge period, noise, contrast... (dx, dy are set per frame)
  };
  struct SwipeFrame {
    std::vector<uint8_t> pixels;  // width x height
    double dx, dy;                // the master's position in this frame
    bool fingerOff;
  };
  std::vector<SwipeFrame> swipe(const SwipeOptions& options) const;

  /* Share of the pixels of impression a (in contact) whose master point lies
   * in impression b's image and contact area: the two views' overlap. */
  static double overlap(const ImpressionOptions& a, const ImpressionOptions& b, int width,
                        int height);

  /* Binary PGM (P5); false when it cannot be written or the size is wrong. */
  static bool writePgm(const std::string& path, const std::vector<uint8_t>& image, int width,
                       int height);

 private:
  uint64_t m_seed;
  int m_cores = 0, m_deltas = 0;
  std::vector<float> m_master;  // kMasterSide squared
};

#endif
