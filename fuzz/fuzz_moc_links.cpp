// Fingerprint poll, verification and image replies of the match-on-card
// objects on the serial, HID and mass-storage links (the vendor-class USB one
// has fuzz_fp_replies): each module answer comes from the input and reaches
// the object through its link and the scripted device. Covers the slot list,
// the chunked image transfer and the serial link's pushed state.
//
// Layout: a mode byte (bits 0-1: the link, 3 being the serial link whose
// module pushes its state; bits 2-4: the operation; bits 5-6: small choices;
// bit 7: answers handed over raw instead of in the link's wire form), then
// the answers as chunks, each the return byte and the data.
#include <cstdint>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_VeltorModule.h"
#include "COSFeature_FPModule.h"
#include "CmdProtocal.h"
#include "FPAPI_HIDMOCFPModule.h"
#include "FPAPI_SerialMOCFPModule.h"
#include "FPAPI_VeltorModule.h"
#include "FuzzSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kofuzz::hidReports;
using kofuzz::moduleFrame;

enum Link : uint8_t { kSerial = 0, kHid = 1, kMassStorage = 2, kSerialPushed = 3 };

COSFeature_FPModule* feature(bool push, bool verifyList) {
  auto* f = new COSFeature_FPModule();
  f->m_state_push = push;
  f->m_verify_list = verifyList;
  return f;
}

BaseAPIEx_SerialFPModule& serialLink() {
  static BaseAPIEx_SerialFPModule* link = [] {
    auto* l = new BaseAPIEx_SerialFPModule();
    l->setFeature(feature(false, true));
    return l;
  }();
  return *link;
}

BaseAPIEx_SerialFPModule& pushingSerialLink() {
  static BaseAPIEx_SerialFPModule* link = [] {
    auto* l = new BaseAPIEx_SerialFPModule();
    l->setFeature(feature(true, true));
    return l;
  }();
  return *link;
}

BaseAPIEx_HIDKey& hidLink() {
  static BaseAPIEx_HIDKey* link = [] {
    auto* l = new BaseAPIEx_HIDKey();
    l->setFeature(feature(false, true));
    return l;
  }();
  return *link;
}

BaseAPIEx_VeltorModule& massStorageLink() {
  static BaseAPIEx_VeltorModule link;
  return link;
}

/* Scripts the module's answers: every exchange one write (every command of
 * these operations fits one report on the HID link) and one read; on the
 * pushing serial link the state polls after the first command only read. */
void script(kosim::ScriptedTransport& dev, FuzzInput& in, Link link, bool raw, bool pushedPolls) {
  for (int i = 0; i < 12 && !in.empty(); ++i) {
    if (!(pushedPolls && i > 0)) dev.expectAny();
    const Bytes body = in.chunk();
    if (raw) {
      dev.reply(body);
    } else if (link == kHid) {
      dev.reply(hidReports(moduleFrame(body), true));
    } else {
      dev.reply(moduleFrame(body));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const auto link = static_cast<Link>(mode & 3);
  const uint8_t op = (mode >> 2) & 7;
  const uint8_t choice = (mode >> 5) & 3;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  // The pushed state replaces the polls of an enrolment or a verification.
  script(dev, in, link, (mode & 0x80) != 0, link == kSerialPushed && op <= 2);

  FPAPI_SerialMOCFPModule serial(link == kSerialPushed ? &pushingSerialLink() : &serialLink());
  FPAPI_HIDMOCFPModule hid(&hidLink());
  FPAPI_VeltorModule massStorage(&massStorageLink());
  FPAPI_MOCModuleBase* fp = link == kHid ? static_cast<FPAPI_MOCModuleBase*>(&hid)
                            : link == kMassStorage ? static_cast<FPAPI_MOCModuleBase*>(&massStorage)
                                                   : &serial;
  // A module that keeps saying "not ready" ends with the script anyway.
  fp->setImageWaitLimitMs(500);
  void* h = dev.handle();
  uint64_t count = 0;

  switch (op) {
    case 0: {  // enrolment and its polls
      _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 3, 0}, 6, 0, 0, 0};
      enrol.flag1 = choice & 1;
      fp->enrollFP(h, nullptr, &enrol);
      _COSAPI_FPRecord enrolled{};
      for (int i = 0; i < 4; ++i) {
        if (fp->getEnrollFPState(h, nullptr, nullptr, &enrolled) == 0 && enrolled.value != 3) __builtin_trap();
      }
      break;
    }
    case 1:
    case 2: {  // verification over a range or a list, and its polls
      _COSAPI_FPRecord slots[3] = {{COSAPI_FP_INDEX, 1, 0}, {COSAPI_FP_INDEX, 7, 0}, {COSAPI_FP_INDEX, 255, 0}};
      _COSAPI_VerifyFPMessage message{};
      if (op == 1) {
        message.kind = COSAPI_VERIFY_RANGE;
        message.range = {{COSAPI_FP_INDEX, 0, 0}, 100};
      } else {
        message.kind = COSAPI_VERIFY_LIST;
        message.list = {slots, 3};
      }
      fp->verifyFP(h, nullptr, &message);
      _COSAPI_VerifyFPResult result{};
      for (int i = 0; i < 4; ++i) {
        count = 0;
        if (fp->getVerifyFPState(h, nullptr, nullptr, (choice & 1) ? nullptr : &result, &count) == 0 && count != 1)
          __builtin_trap();
      }
      break;
    }
    case 3: {  // the slot list, size query then read
      if (fp->getFPList(h, nullptr, nullptr, &count) == 0 && count <= 65536) {
        // One record more, so that an empty list still gives a buffer.
        std::vector<_COSAPI_FPRecord> records(count + 1);
        uint64_t n = count;
        if (fp->getFPList(h, nullptr, records.data(), &n) == 0) {
          if (n > count) __builtin_trap();
          for (uint64_t i = 0; i < n; ++i)
            if (records[i].kind != COSAPI_FP_INDEX || records[i].value > 255) __builtin_trap();
        }
      }
      break;
    }
    case 4: {
      _AutoModuleSysParam params{};
      fp->readSysPara(h, nullptr, &params);
      uint64_t n = 2;
      _COSAPI_FPRecord few[2];
      fp->readIndexTable(h, nullptr, few, &n);
      break;
    }
    case 5:
    case 7: {  // sensor image (7: the chunked one), size query then read
      const uint8_t type = op == 7 ? 3 : choice % 3;
      uint64_t length = 0;
      if (fp->getSensorImage(h, nullptr, type, nullptr, &length) == 0 && length <= 1000000) {
        // One byte more, so that an empty image still gives a buffer (a null
        // one would ask for the size again).
        std::vector<uint8_t> image(length + 1);
        uint64_t n = length;
        if (fp->getSensorImage(h, nullptr, type, image.data(), &n) == 0 && n > length) __builtin_trap();
      }
      break;
    }
    default: {
      _COSAPI_FPRecord records[2] = {{COSAPI_FP_INDEX, 1, 0}, {COSAPI_FP_INDEX, 300, 0}};
      fp->deleteFP(h, nullptr, records, 2);
      fp->deleteAllCharacters(h, nullptr);
      fp->calibrateFP(h, nullptr);
      fp->abortFP(h, nullptr);
      break;
    }
  }
  return 0;
}
