// The text and radio links: the raw serial link, the boot loader's text lines,
// the radio device's "EFAS" frames (with its reads until an answer) and the
// SPI bridge's answers.
#include <cstdint>

#include "BaseAPIEx_7315Tevrak.h"
#include "BaseAPIEx_SerialSimple.h"
#include "BaseAPIEx_SerialWexa.h"
#include "BaseAPIEx_USBMockSPI.h"
#include "CmdProtocal_7315Tevrak.h"
#include "CmdProtocal_SerialSimple.h"
#include "CmdProtocal_SerialWexa.h"
#include "CmdProtocal_USBMockSPI.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_Simplest.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_WexaBinCmd.h"
#include "CmdSet_WexaTextCmd.h"
#include "FuzzSupport.h"
#include "ProtocalParam_7315Tevrak.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  auto reply = kofuzz::makeReplySet(mode >> 3);
  const uint8_t bytes[] = {0x01, 0xAB};

  switch (mode & 7) {
    case 0: {  // framings alone, every set
      const std::vector<uint8_t> wire = in.rest();
      CmdProtocal_SerialSimple simple;
      CmdProtocal_SerialWexa wexa;
      CmdProtocal_7315Tevrak radio;
      CmdProtocal_USBMockSPI spi;
      ProtocalParam_7315Tevrak params(0x1234, 1, 0x0470);
      for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
        auto set = kofuzz::makeReplySet(i);
        simple.unwrapCmd(nullptr, nullptr, wire.data(), wire.size(), set.get());
        wexa.unwrapCmd(nullptr, nullptr, wire.data(), wire.size(), set.get());
        radio.unwrapCmd(nullptr, &params, wire.data(), wire.size(), set.get());
        spi.unwrapCmd(nullptr, nullptr, wire.data(), wire.size(), set.get());
      }
      return 0;
    }
    case 1: {  // raw serial link
      static BaseAPIEx_SerialSimple link;
      dev.expectAny().reply(in.rest());
      CmdSet_BinStream request;
      request.compose(bytes, sizeof bytes);
      reply->m_length = mode >> 3;  // the number of bytes asked for
      link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &request, reply.get());
      return 0;
    }
    case 2:
    case 3: {  // text lines, read byte by byte until a line feed
      static BaseAPIEx_SerialWexa link;
      dev.expectAny().reply(in.rest());
      CmdSet_WexaBinCmd bin;
      bin.compose(bytes, sizeof bytes);
      CmdSet_WexaTextCmd text;
      text.compose(reinterpret_cast<const uint8_t*>("VER"), 3);
      CmdSet_WexaBinCmd binReply;
      CmdSet_WexaTextCmd textReply;
      binReply.resetInData();
      textReply.resetInData();
      if (mode & 1)
        link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &text, &textReply);
      else
        link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &bin, &binReply);
      return 0;
    }
    case 4:
    case 5: {  // radio device: reads until an "EFAS" answer; few reads, as each
               // unanswered one adds a pause
      static BaseAPIEx_7315Tevrak link;
      dev.expectAny();
      for (int i = 0; i < 4 && !in.empty(); ++i) dev.reply(in.chunk());
      ProtocalParam_7315Tevrak params(0x1234, 1, 0x0470);
      CmdSet_UKeyEx apdu;
      apdu.compose(0x00, 0x84, 0x00, 0x00, 8);
      CmdSet_BinStream stream;
      stream.compose(bytes, sizeof bytes);
      const CmdSet* request = (mode & 1) ? static_cast<const CmdSet*>(&stream) : &apdu;
      link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, request, reply.get());
      return 0;
    }
    default: {  // SPI bridge answer
      static BaseAPIEx_USBMockSPI link;
      dev.reply(in.rest());
      link.sendInput(dev.handle(), nullptr, nullptr, nullptr, nullptr, reply.get());
      return 0;
    }
  }
}
