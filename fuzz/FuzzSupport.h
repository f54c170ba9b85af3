/*
 * Shared pieces of the harnesses: the scripted device every link talks to, a
 * keyed session record, and the reply sets of every command vocabulary.
 */
#ifndef KO_FUZZ_FUZZSUPPORT_H
#define KO_FUZZ_FUZZSUPPORT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "CmdCryptParam.h"
#include "CmdSet.h"
#include "FuzzInput.h"
#include "ScriptedTransport.h"

namespace kofuzz {

/* One scripted device for the whole run, connected once; harnesses clear()
 * it before every input. */
kosim::ScriptedTransport& device();

/* A session key record with a fixed 16-byte SM4 key and IV. */
const CmdCryptParam& sessionKey();

/* Reply sets of every vocabulary name the links know, each with its reply
 * buffer; index is taken modulo the number of names. */
size_t replySetCount();
std::unique_ptr<CmdSet> makeReplySet(size_t index);

/* Scripts `exchanges` write-then-read exchanges, each answered with the next
 * chunk of the input; then the rest of the chunks as further reads. */
void scriptExchanges(kosim::ScriptedTransport& dev, FuzzInput& in, size_t exchanges);

/* Scripts every remaining chunk as a reply of a read phase. */
void scriptReads(kosim::ScriptedTransport& dev, FuzzInput& in);

/* A module's answer in the wire form of its links: the module frame around
 * `body` (EF 01 FF FF 00 00, length, body, CRC), and a message as the
 * 64-byte reports of the HID module link ("KRVN", channel C0, length; then
 * "KRVN", counter), with the closing empty report when the link reads one. */
std::vector<uint8_t> moduleFrame(const std::vector<uint8_t>& body);
std::vector<uint8_t> hidReports(const std::vector<uint8_t>& message, bool extraRead);

}  // namespace kofuzz

#endif
