/*
 * Parses a command APDU into header, data and Le by its length alone: 4 bytes is case 1, 5 is
 * short case 2, a nonzero fifth byte starts a short Lc, and a zero fifth byte starts the extended
 * form; a length that fits no case gives nothing.
 */
#include "SimSkfApdu.h"

std::optional<SimSkfApdu> SimSkfParseApdu(const SimBytes& b) {
  if (b.size() < 4) return std::nullopt;
  SimSkfApdu a;
  a.cla = b[0];
  a.ins = b[1];
  a.p1 = b[2];
  a.p2 = b[3];
  const size_t n = b.size();
  if (n == 4) return a;
  if (n == 5) {  // short case 2
    a.hasLe = true;
    a.le = b[4];
    return a;
  }
  if (b[4] != 0) {  // short case 3 or 4
    const size_t lc = b[4];
    // With Lc 3, 8 bytes is case 3 and 9 bytes is case 4, its Le the last byte.
    if (n != 5 + lc && n != 6 + lc) return std::nullopt;
    a.data.assign(b.begin() + 5, b.begin() + 5 + static_cast<long>(lc));
    if (n == 6 + lc) {
      a.hasLe = true;
      a.le = b[n - 1];
    }
    return a;
  }
  a.extended = true;
  if (n == 7) {  // extended case 2
    a.hasLe = true;
    a.le = SimGetBe16(&b[5]);
    return a;
  }
  // Six bytes whose fifth is zero fit no case.
  if (n < 7) return std::nullopt;
  const size_t lc = SimGetBe16(&b[5]);
  if (n != 7 + lc && n != 9 + lc) return std::nullopt;
  a.data.assign(b.begin() + 7, b.begin() + 7 + static_cast<long>(lc));
  if (n == 9 + lc) {
    a.hasLe = true;
    a.le = SimGetBe16(&b[n - 2]);
  }
  return a;
}
