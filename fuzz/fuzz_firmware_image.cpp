// Firmware images and the loaders' replies: the image walks on any bytes
// (every accepted walk must tile the image), and whole runs of every loader
// (made by its Core) over the scripted device: the image is the caller's
// buffer, each loader answer the next chunk of the input.
//
// Layout: a mode byte (low 4 bits: the operation; bit 7: answers handed over
// raw instead of in the link's wire form; bits 4-6: small choices), the image
// as a 3-byte big-endian length and its bytes (the disk loader: a 4-byte
// flash address before each image), then the answers as chunks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "COSTypeTable.h"
#include "CmdProtocal.h"
#include "CommonCore.h"
#include "DevAPI.h"
#include "DevAPI_FPDiskLoader.h"
#include "DevAPI_HIDAPDULoader.h"
#include "DevAPI_SerialFPLoader.h"
#include "DevAPI_SerialR517Loader.h"
#include "DevAPI_USBZoraBootLoader.h"
#include "DevAPI_WBFFPLoader.h"
#include "DevAPI_WBFFPLoader2.h"
#include "FPLoaderImage.h"
#include "FuzzSupport.h"
#include "HidReportCodec.h"
#include "WBFFPLoader2Core.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kofuzz::hidReports;
using kofuzz::moduleFrame;

/* ---- The loaders, each made once by its Core over its own transport ---- */

/* The Cores stay for the whole run; each holds its loader's transport. */
std::vector<CommonCore*>& cores() {
  static auto* kept = new std::vector<CommonCore*>();
  return *kept;
}

DevAPI* loader(uint32_t cosType) {
  const auto type = static_cast<_COSAPI_COSTYPE>(cosType);
  const COSCoreEntry* entry = COSTypeTable::findCore(type);
  if (entry == nullptr) __builtin_trap();
  const COSCoreClass& cls = COSTypeTable::coreClass(entry->kind);
  CommonCore* core = cls.make ? cls.make(type, entry->args) : nullptr;
  DevAPI* dev = nullptr;
  if (core == nullptr || core->getDevAPI(&dev) != COS_OK || dev == nullptr) __builtin_trap();
  cores().push_back(core);
  return dev;
}

template <class T>
T* loaderAs(uint32_t cosType) {
  auto* dev = dynamic_cast<T*>(loader(cosType));
  if (dev == nullptr) __builtin_trap();
  return dev;
}

DevAPI_HIDAPDULoader* eWalletLoader() {
  static DevAPI_HIDAPDULoader* dev = loaderAs<DevAPI_HIDAPDULoader>(31);
  return dev;
}
DevAPI_HIDAPDULoader* lockLoader() {
  static DevAPI_HIDAPDULoader* dev = loaderAs<DevAPI_HIDAPDULoader>(184);
  return dev;
}
DevAPI_SerialFPLoader* serialLoader() {
  static DevAPI_SerialFPLoader* dev = loaderAs<DevAPI_SerialFPLoader>(32);
  return dev;
}
DevAPI_SerialR517Loader* r517Loader() {
  static DevAPI_SerialR517Loader* dev = loaderAs<DevAPI_SerialR517Loader>(34);
  return dev;
}
DevAPI_FPDiskLoader* diskLoader() {
  static DevAPI_FPDiskLoader* dev = loaderAs<DevAPI_FPDiskLoader>(23);
  return dev;
}
DevAPI_USBZoraBootLoader* zoraLoader() {
  static DevAPI_USBZoraBootLoader* dev = loaderAs<DevAPI_USBZoraBootLoader>(160);
  return dev;
}
DevAPI_WBFFPLoader* textLoader() {
  static DevAPI_WBFFPLoader* dev = loaderAs<DevAPI_WBFFPLoader>(103);
  return dev;
}
DevAPI_WBFFPLoader2* blockLoader() {
  // The block loader's Core, without the pause its table row gives the
  // transport after every exchange (it only slows the run down).
  static DevAPI_WBFFPLoader2* dev = [] {
    auto* core = new WBFFPLoader2Core(static_cast<_COSAPI_COSTYPE>(185), 0);
    cores().push_back(core);
    DevAPI* made = nullptr;
    if (core->getDevAPI(&made) != COS_OK) __builtin_trap();
    auto* d = dynamic_cast<DevAPI_WBFFPLoader2*>(made);
    if (d == nullptr) __builtin_trap();
    return d;
  }();
  return dev;
}

/* ---- Wire forms of the answers ---- */

enum class Wire { HidReports, ModuleFrame, TextLine, Krvn, KrvnModuleFrame, Raw };

Bytes krvn(const Bytes& payload) {
  Bytes out = {'K', 'R', 'V', 'N', 0xC0, static_cast<uint8_t>(payload.size() >> 8),
               static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

constexpr size_t kReport = 64;

Bytes textLine(const Bytes& body) {
  static const char kDigits[] = "0123456789ABCDEF";
  Bytes out = {'U'};
  for (uint8_t b : body) {
    out.push_back(static_cast<uint8_t>(kDigits[b >> 4]));
    out.push_back(static_cast<uint8_t>(kDigits[b & 15]));
  }
  out.push_back('\n');
  return out;
}

Bytes onWire(Wire wire, const Bytes& body, bool extraRead) {
  switch (wire) {
    case Wire::HidReports:
      return hidReports(body, extraRead);
    case Wire::ModuleFrame:
      return moduleFrame(body);
    case Wire::TextLine:
      return textLine(body);
    case Wire::Krvn:
      return krvn(body);
    case Wire::KrvnModuleFrame:
      return krvn(moduleFrame(body));
    default:
      return body;
  }
}

/* The reports the host writes for a message of n bytes (64-byte reports,
 * 57 bytes of room in the first, 59 in each further one). */
size_t hostReports(uint64_t n) {
  constexpr uint64_t first = kReport - 7, next = kReport - 5;
  return n <= first ? 1 : static_cast<size_t>(1 + (n - first + next - 1) / next);
}

/* One exchange as the scripted device sees it: `writes` write calls, then a
 * read answered from the input when `reads`. */
struct Exchange {
  size_t writes;
  bool reads;
};

/* Scripts the exchanges in order; a read with no input left ends the script
 * there (the loader then sees a failing transport). */
void script(kosim::ScriptedTransport& dev, FuzzInput& in, const std::vector<Exchange>& exchanges, Wire wire,
            bool extraRead) {
  for (const Exchange& e : exchanges) {
    for (size_t i = 0; i < e.writes; ++i) dev.expectAny();
    if (!e.reads) continue;
    if (in.empty()) return;
    dev.reply(onWire(wire, in.chunk(), extraRead));
  }
}

std::vector<Exchange> repeat(size_t count, Exchange e) { return std::vector<Exchange>(count, e); }

Bytes image(FuzzInput& in) {
  const size_t high = in.byte();
  return in.take((high << 16) | in.u16());
}

/* Progress must stay within 0-100 and never go back. */
struct Progress {
  uint64_t last = 0;
  static void callback(void* user, uint64_t percent) {
    auto* p = static_cast<Progress*>(user);
    if (percent > 100 || percent < p->last) __builtin_trap();
    p->last = percent;
  }
};

/* An accepted walk tiles [0, end) with its pieces in order. */
void checkTiling(const std::vector<FPLoaderImage::Piece>& pieces, uint64_t end) {
  uint64_t at = 0;
  for (const FPLoaderImage::Piece& p : pieces) {
    if (p.offset != at || p.length == 0 || p.next != p.offset + p.length || p.next > end) __builtin_trap();
    at = p.next;
  }
  if (at != end) __builtin_trap();
}

/* The image walks on the image bytes, with the invariants of each layout. */
void walkImage(const Bytes& img) {
  const uint8_t* p = img.data();
  const uint64_t n = img.size();
  std::vector<FPLoaderImage::Piece> pieces;
  if (FPLoaderImage::apduRecords(p, n, HidReportCodec::kMaxMessageLength - 7, &pieces) == COS_OK) {
    checkTiling(pieces, n);
    for (const auto& r : pieces)
      if (r.length != 7u + (p[r.offset + 5] | (static_cast<uint64_t>(p[r.offset + 6]) << 8))) __builtin_trap();
  }
  if (FPLoaderImage::moduleFrames(p, n, &pieces) == COS_OK) {
    checkTiling(pieces, n);
    for (const auto& f : pieces)
      if (f.length < 11) __builtin_trap();  // every body holds its command byte
  }
  if (FPLoaderImage::eeRecords(p, n, 0xFFFF - 8, &pieces) == COS_OK) checkTiling(pieces, n);
  uint64_t end = 0;
  if (FPLoaderImage::textLines(p, n, 4094, &pieces, &end) == COS_OK) {
    if (end > n) __builtin_trap();
    uint64_t at = 0;
    for (const auto& l : pieces) {
      if (l.offset != at + 1 || p[at] != 'U' || l.offset + l.length >= n || p[l.offset + l.length] != '\n' ||
          l.next != l.offset + l.length + 1)
        __builtin_trap();
      at = l.next;
    }
    if (at != end) __builtin_trap();
  }
  if (FPLoaderImage::hexLines(p, n, 2048, &pieces) == COS_OK) {
    uint64_t at = 0;
    for (const auto& l : pieces) {
      if (l.offset != at || l.length == 0 || l.length % 2 != 0 || l.length > 2048 || l.next > n ||
          l.offset + l.length >= l.next)
        __builtin_trap();
      at = l.next;
    }
  }
}

/* The image as the disk loader's callers read it: written to a file, then
 * read back whole with the size query. */
Bytes throughFile(const Bytes& img) {
  static const std::string path = fuzzScratchDir("image") + "/image.bin";
  FILE* f = std::fopen(path.c_str(), "w+b");
  if (f == nullptr) __builtin_trap();
  if (!img.empty() && std::fwrite(img.data(), 1, img.size(), f) != img.size()) __builtin_trap();
  uint64_t length = 0;
  if (DevAPI_FPDiskLoader::readFileData(f, nullptr, &length) != COS_OK || length != img.size()) __builtin_trap();
  Bytes back(length + 1);
  uint64_t n = length;
  if (DevAPI_FPDiskLoader::readFileData(f, back.data(), &n) != COS_OK || n != length ||
      (n != 0 && std::memcmp(back.data(), img.data(), n) != 0))
    __builtin_trap();
  std::fclose(f);
  back.resize(n);
  return back;
}

/* A raw pass-through with the size query: null buffer, then a buffer of the
 * answered size (one byte more, so that an empty reply still has one). */
void passThrough(DevAPI* dev, void* h, _COSAPI_CMDSET_TYPE kind, const Bytes& command) {
  uint64_t length = 0;
  if (dev->sendCommandEx(h, nullptr, kind, command.data(), command.size(), nullptr, &length) != COS_OK ||
      length > 200000)
    return;
  Bytes reply(length + 1);
  uint64_t n = length;
  if (dev->sendCommandEx(h, nullptr, kind, command.data(), command.size(), reply.data(), &n) == COS_OK &&
      n > length)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const bool raw = (mode & 0x80) != 0;
  const uint8_t choice = (mode >> 4) & 7;
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  void* h = dev.handle();
  Progress progress;
  const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};

  switch (mode & 15) {
    case 0:
    case 1: {  // APDU loaders on the HID key link: one APDU per record
      DevAPI_HIDAPDULoader* hid = (mode & 15) == 0 ? eWalletLoader() : lockLoader();
      const Bytes img = image(in);
      walkImage(img);
      std::vector<FPLoaderImage::Piece> records;
      std::vector<Exchange> exchanges;
      if (FPLoaderImage::apduRecords(img.data(), img.size(), HidReportCodec::kMaxMessageLength - 7, &records) ==
          COS_OK) {
        for (const auto& r : records) exchanges.push_back({hostReports(r.length), true});
      }
      script(dev, in, exchanges, raw ? Wire::Raw : Wire::HidReports, hid->extraRead());
      hid->updateCOS(h, nullptr, img.data(), img.size(), &Progress::callback, &progress, 1);
      break;
    }
    case 2: {  // the HID loader's pass-through
      DevAPI_HIDAPDULoader* hid = (choice & 1) ? eWalletLoader() : lockLoader();
      script(dev, in, repeat(2, {hostReports(apdu.size()), true}), raw ? Wire::Raw : Wire::HidReports,
             hid->extraRead());
      uint64_t length = 0;
      if (hid->sendCommand(h, nullptr, apdu.data(), apdu.size(), nullptr, &length) == COS_OK && length <= 200000) {
        Bytes reply(length + 1);
        uint64_t n = length;
        if (hid->sendCommand(h, nullptr, apdu.data(), apdu.size(), reply.data(), &n) == COS_OK && n > length)
          __builtin_trap();
      }
      break;
    }
    case 3: {  // serial fingerprint-module loader: EE records
      const Bytes img = image(in);
      walkImage(img);
      script(dev, in, repeat(6, {1, true}), raw ? Wire::Raw : Wire::ModuleFrame, false);
      serialLoader()->updateCOS(h, nullptr, img.data(), img.size(), &Progress::callback, &progress, 1);
      break;
    }
    case 4: {  // its version and pass-through
      script(dev, in, repeat(3, {1, true}), raw ? Wire::Raw : Wire::ModuleFrame, false);
      _COSAPI_DevInfo info{};
      serialLoader()->getDeviceInfo(h, nullptr, (choice & 1) ? COSAPI_DEVINFO_VERSION : 0, &info);
      const Bytes frame = moduleFrame({0xA1});
      passThrough(serialLoader(), h, (choice & 2) ? COSAPI_CMDSET_BINSTREAM : COSAPI_CMDSET_SMODULE, frame);
      break;
    }
    case 5: {  // R517 loader: resumable frame update
      const Bytes img = image(in);
      walkImage(img);
      script(dev, in, repeat(6, {1, true}), raw ? Wire::Raw : Wire::ModuleFrame, false);
      r517Loader()->updateCOS(h, nullptr, img.data(), img.size(), &Progress::callback, &progress, 1);
      break;
    }
    case 6: {  // R517 loader: text-line download over the text link
      const Bytes img = image(in);
      walkImage(img);
      script(dev, in, repeat(6, {1, true}), raw ? Wire::Raw : Wire::TextLine, false);
      r517Loader()->downloadCOS(h, nullptr, img.data(), img.size(), &Progress::callback, &progress);
      break;
    }
    case 7: {  // R517 loader: version, rate switch
      if (choice & 1) {
        script(dev, in, repeat(1, {1, true}), raw ? Wire::Raw : Wire::ModuleFrame, false);
        _COSAPI_DevInfo info{};
        r517Loader()->getDeviceInfo(h, nullptr, (choice & 2) ? COSAPI_DEVINFO_VERSION : 0, &info);
      } else {
        script(dev, in, repeat(1, {1, true}), raw ? Wire::Raw : Wire::TextLine, false);
        r517Loader()->switchSerialParameter(h, nullptr, 115200, 0, 8, 0, 1);
      }
      break;
    }
    case 8: {  // disk loader: handshake and serial-number record
      script(dev, in, repeat(2, {0, true}), Wire::Raw, false);
      DevAPI_FPDiskLoader* disk = diskLoader();
      disk->handshake(h, nullptr);
      _COSAPI_DevInfo info{};
      if (disk->getDeviceInfo(h, nullptr, COSAPI_DEVINFO_SN, &info) == COS_OK &&
          std::memchr(info.serialNumber, 0, sizeof info.serialNumber) == nullptr)
        __builtin_trap();
      break;
    }
    case 9:
    case 10: {  // disk loader: images at flash addresses, written in 32 KiB pieces
      const bool update = (mode & 15) == 10;
      const int count = update ? DevAPI_FPDiskLoader::kUpdateImages : DevAPI_FPDiskLoader::kDownloadImages;
      Bytes images[DevAPI_FPDiskLoader::kDownloadImages];
      uint32_t addresses[DevAPI_FPDiskLoader::kDownloadImages] = {};
      std::vector<Exchange> exchanges;
      if (update) exchanges = repeat(1 + 33, {1, false});  // the erases
      for (int i = 0; i < count; ++i) {
        addresses[i] = static_cast<uint32_t>(in.u16()) << 16 | in.u16();
        images[i] = image(in);
        if (i == 0 && (choice & 4)) images[0] = throughFile(images[0]);
        const size_t pieces = (images[i].size() + 32767) / 32768;
        exchanges.insert(exchanges.end(), pieces, {1, false});
      }
      exchanges.push_back({1, false});  // start the user firmware
      // A failing write (the script's end) where the input asks for one.
      if (choice & 1) exchanges.resize(exchanges.size() / 2);
      script(dev, in, exchanges, Wire::Raw, false);
      DevAPI_FPDiskLoader* disk = diskLoader();
      // An empty image is still given (a null one is a missing image).
      static const uint8_t kNone = 0;
      const uint8_t* at[DevAPI_FPDiskLoader::kDownloadImages];
      for (int i = 0; i < DevAPI_FPDiskLoader::kDownloadImages; ++i)
        at[i] = images[i].empty() ? &kNone : images[i].data();
      if (update) {
        const int version = (choice & 2) ? 1 : 2;
        disk->callLoaderSlot(DevAPI::VarSlot::UpdateCOS, h, nullptr, at[0], uint64_t{images[0].size()}, addresses[0],
                             at[1], uint64_t{images[1].size()}, addresses[1], &Progress::callback,
                             static_cast<void*>(&progress), version);
      } else {
        disk->callLoaderSlot(DevAPI::VarSlot::DownloadCOS, h, nullptr, at[0], uint64_t{images[0].size()},
                             addresses[0], at[1], uint64_t{images[1].size()}, addresses[1], at[2],
                             uint64_t{images[2].size()}, addresses[2]);
      }
      break;
    }
    case 11: {  // sensor boot loader: 4096-byte blocks of raw commands
      const Bytes img = image(in);
      script(dev, in, repeat(3 + img.size() / 4096 + 1, {1, true}), Wire::Raw, false);
      zoraLoader()->downloadCOS(h, nullptr, img.data(), img.size(), &Progress::callback, &progress);
      break;
    }
    case 12: {  // vendor-class text loader: one module command per hex line
      const Bytes img = image(in);
      walkImage(img);
      script(dev, in, repeat(8, {1, true}), raw ? Wire::Raw : Wire::KrvnModuleFrame, false);
      textLoader()->updateCOS(h, nullptr, img.data(), img.size(), &Progress::callback, &progress, 1);
      break;
    }
    case 13: {  // vendor-class block loader: 4096-byte blocks with their sum
      const Bytes img = image(in);
      script(dev, in, repeat(3 + (img.size() + 4095) / 4096, {1, true}), raw ? Wire::Raw : Wire::Krvn, false);
      blockLoader()->updateCOS(h, nullptr, img.data(), img.size(), &Progress::callback, &progress, 1);
      break;
    }
    case 14: {  // block loader: serial number and version
      script(dev, in, repeat(2, {1, true}), raw ? Wire::Raw : Wire::Krvn, false);
      _COSAPI_DevInfo info{};
      const uint32_t mask = (choice & 3) == 0 ? COSAPI_DEVINFO_SN | COSAPI_DEVINFO_VERSION
                                              : (choice & 1) ? COSAPI_DEVINFO_SN : COSAPI_DEVINFO_VERSION;
      blockLoader()->getDeviceInfo(h, nullptr, mask, &info);
      break;
    }
    default: {  // the vendor-class loaders' pass-through
      static const Bytes frame = moduleFrame({0xA1});
      DevAPI* const loaders[] = {zoraLoader(), textLoader(), blockLoader()};
      DevAPI* dev0 = loaders[choice % 3];
      const bool stream = (choice & 4) != 0;
      script(dev, in, repeat(2, {1, true}), raw ? Wire::Raw : (stream ? Wire::Krvn : Wire::KrvnModuleFrame),
             false);
      passThrough(dev0, h, stream ? COSAPI_CMDSET_BINSTREAM : COSAPI_CMDSET_SMODULE, stream ? apdu : frame);
      break;
    }
  }
  return 0;
}
