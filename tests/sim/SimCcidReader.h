/*
 * A simulated CCID smart-card reader with one slot and a card in it, as seen
 * from its bulk endpoints: it takes the bytes the host writes, cuts them into
 * CCID messages with a codec of its own, and answers each with the messages
 * the host reads back. Slot changes come out as NotifySlotChange messages for
 * the interrupt endpoint.
 *
 * Messages understood: IccPowerOn (0x62, answered with a DataBlock carrying
 * the ATR), IccPowerOff (0x63) and GetSlotStatus (0x65) (SlotStatus), and
 * XfrBlock (0x6F, DataBlock with the card's answer to the APDU). Without a
 * card, PowerOn and XfrBlock fail with bError 0xFE (ICC mute); unknown types
 * fail with bError 0 (command not supported).
 *
 * Behaviours a test may switch on: a number of time-extension replies before
 * every answer, a one-shot failure with a chosen bError, a one-shot length
 * field that claims more data than sent, a delay before every answer.
 *
 * Thread-safe: every method takes the reader's own lock.
 */
#ifndef KO_SIM_CCIDREADER_H
#define KO_SIM_CCIDREADER_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "SimBytes.h"

class SimCcidReader {
 public:
  /* One message the reader received, as its own codec read it. */
  struct Request {
    uint8_t type = 0;
    uint8_t slot = 0;
    uint8_t sequence = 0;
    SimBytes tail;  // bytes 7..9 of the header
    SimBytes data;
  };

  /* What the reader sends back for one message: the bulk IN messages in
   * order, the last of them after delayMs. */
  struct Answer {
    std::vector<SimBytes> reads;
    uint32_t delayMs = 0;
  };

  SimCcidReader();

  /* Takes bytes written to the bulk OUT endpoint and returns the answers of
   * every message they complete. A partial message waits for its rest. */
  std::vector<Answer> onBulkOut(const uint8_t* data, size_t length);

  /* ---- The card ---- */
  void setAtr(SimBytes atr);
  /* The card's answer to an APDU (data and status word); the default answers 90 00. */
  void setCard(std::function<SimBytes(const SimBytes& apdu)> card);
  /* Inserts or removes the card; returns the NotifySlotChange message. */
  SimBytes setCardPresent(bool present);
  bool cardPresent() const;
  bool powered() const;

  /* ---- Behaviours ---- */
  void setTimeExtensions(unsigned count);
  void failNext(uint8_t bError);
  void overstateNextLength(uint32_t extra);
  void setAnswerDelay(uint32_t ms);

  /* ---- History ---- */
  std::vector<Request> requests() const;
  /* The data of every XfrBlock, in order. */
  std::vector<SimBytes> apdus() const;
  void clearHistory();

 private:
  Answer answer(const Request& request);
  SimBytes message(uint8_t type, const Request& request, uint8_t commandStatus, uint8_t error,
                   const SimBytes& data) const;

  mutable std::mutex m_mutex;
  SimBytes m_stream;
  std::vector<Request> m_requests;
  SimBytes m_atr;
  std::function<SimBytes(const SimBytes&)> m_card;
  bool m_present = true;
  bool m_powered = false;
  unsigned m_timeExtensions = 0;
  int m_failNext = -1;
  uint32_t m_overstate = 0;
  uint32_t m_delayMs = 0;
};

#endif
