/*
 * What a simulated device on the vendor-class USB link does with one
 * complete request: the chunks handed to bulk IN reads, or no reply, or it
 * vanishes.
 */
#ifndef KO_SIM_USBANSWER_H
#define KO_SIM_USBANSWER_H

#include <vector>

#include "SimBytes.h"

struct SimUsbAnswer {
  std::vector<SimBytes> reads;  // one entry per bulk IN read; empty: no reply
  bool vanish = false;          // the device disappears instead of answering
  unsigned delayMs = 0;         // the reply becomes readable this much later
};

#endif
