/*
 * The disk COS packets as the simulated disks see them, written from the
 * wire format apart from the library's framing:
 *
 * command packet (512 bytes, big-endian):
 *   0 N + 10 | 2 55 AA | 4 00 | 5 command | 6 00 00 | 8 N | 10 payload (N <= 496)
 *   10+N CRC-16 (Kermit) of offsets 2 .. 9+N | zeros | 508 F6 28 55 AA
 * reply packet:
 *   0 55 AA | 2 00 | 3 echoed command | 4 00 | 5 status | 6 N | 8 payload
 *   8+N CRC-16 of offsets 0 .. 7+N | zeros to 512
 * idle reply: 00 D0 00 01, zeros.
 * stream packet (firmware records): 0 S + 2 | 2 S bytes | CRC-16 of them |
 *   zeros | 508 F6 28 55 AA.
 *
 * Ciphering is AES-256-ECB without padding over the whole packet or block.
 */
#ifndef KO_SIM_DISKPACKET_H
#define KO_SIM_DISKPACKET_H

#include <cstdint>
#include <optional>

#include "SimBytes.h"

namespace SimDiskPacket {

inline constexpr size_t kLength = 512;
inline constexpr size_t kMaxPayload = 496;
inline constexpr size_t kTrailerOffset = 508;

struct Command {
  uint8_t command = 0;
  SimBytes payload;
};

/* A command packet that checks out (length field, 55 AA, CRC, zero filler,
 * trailer), or nothing. */
std::optional<Command> parseCommand(const SimBytes& packet);
/* The stream of a stream packet that checks out, or nothing. */
std::optional<SimBytes> parseStream(const SimBytes& packet);
SimBytes reply(uint8_t command, uint8_t status, const SimBytes& payload);
SimBytes idle();
/* True when `block` ends with the trailer at 508 and `head` bytes precede
 * only zeros. */
bool hasTrailer(const SimBytes& block);
/* Builds a command packet (for the simulators' own tests). */
SimBytes command(uint8_t command, const SimBytes& payload);
/* AES-256-ECB in place; false for a bad key or a length that is not whole blocks. */
bool aes(const SimBytes& key, SimBytes& data, bool encrypt);

}  // namespace SimDiskPacket

#endif
