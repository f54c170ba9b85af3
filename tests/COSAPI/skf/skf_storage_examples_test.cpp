// Applications, files, containers and certificates: the exact commands of
// the documented examples, the chunking of file transfers, a whole round
// trip against the stateful token, reply shapes the token plays wrong, and
// the size line of the radio link.
#include <cstring>
#include <functional>
#include <memory>

#include "SkfTokenFixture.h"

namespace {

using SkfStorageExamples = SkfTokenFixture;

// Copies only the characters, with no terminating zero, so a name goes on the wire with exactly
// its own length.
SimBytes bytesOf(const std::string& s) { return SimBytes(s.begin(), s.end()); }

/* A handler answering every command of `ins` with `reply` ‖ 90 00. */
void answer(SimSkfToken& token, uint8_t ins, SimBytes reply) {
  // The handler keeps its own copy of reply, because it answers later commands long after answer
  // has returned and its argument is gone.
  token.update([&](SimSkfToken& t) {
    t.setHandler(ins, [reply](SimSkfToken&, const SimSkfApdu&) { return SimSkfAnswer{reply, 0x9000}; });
    return 0;
  });
}

// Each canned reply is shaped to what its call decodes: 32 bytes for the 32-byte read, two bytes
// 00 03 that openContainer turns into id 3, and ten bytes for openApplication.
TEST_P(SkfStorageExamples, CommandBytes) {
  // Every command answered 90 00 with the bytes its decoding needs.
  answer(m_token, 0x28, {});
  answer(m_token, 0x38, SimBytes(32, 0x11));
  answer(m_token, 0x3A, {});
  answer(m_token, 0x44, {});
  answer(m_token, 0x4C, {});
  answer(m_token, 0x4E, SkfHex("00 00 00 02 AB CD"));
  answer(m_token, 0x42, SkfHex("00 03"));
  answer(m_token, 0x34, SkfHex("46 31 00 00"));
  answer(m_token, 0x26, SkfHex("00 00 01 02 03 04 00 05 00 06"));
  const SimBytes f1 = SkfHex("46 31"), c1 = SkfHex("43 31");
  const SimBytes abc = SkfHex("AA BB CC"), cert = SkfHex("01 02 03");
  SimBytes out(64);
  uint64_t outLen = 32;
  uint16_t id = 0;
  _COSAPI_SKF_AppOpenInfo opened{};
  // Expected commands use the extended form: CLA INS P1 P2, then 00 and a two-byte Lc, the data,
  // and a two-byte Le where the command has one. For readFile: Lc 000A, then app 0102, offset
  // 0010, length 0020, name length 0002, name 46 31, and Le 0020.
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    const char* apdu;
  } cases[] = {
      {"closeApplication", [&] { return m_api->closeApplication(m_handle, nullptr, 0x1234); },
       "80 28 00 00 00 00 02 12 34"},
      {"readFile 32 at 0x10",
       [&] { return m_api->readFile(m_handle, nullptr, 0x0102, 0x10, 32, f1.data(), f1.size(), out.data(), &outLen); },
       "80 38 00 00 00 00 0A 01 02 00 10 00 20 00 02 46 31 00 20"},
      {"writeFile AA BB CC",
       [&] { return m_api->writeFile(m_handle, nullptr, 0x0102, 0, f1.data(), f1.size(), abc.data(), abc.size()); },
       "80 3A 00 00 00 00 0D 01 02 00 00 00 02 46 31 00 03 AA BB CC"},
      {"closeContainer", [&] { return m_api->closeContainer(m_handle, nullptr, 0x0102, 0x0003); },
       "80 44 00 00 00 00 04 01 02 00 03"},
      {"exportCertificate",
       [&] {
         // outLen is shared with the readFile case and may be changed by it, so each call that
         // reports a length resets it to the buffer's full capacity first.
         outLen = out.size();
         return m_api->exportCertificate(m_handle, nullptr, 0x0102, 0x0003, 1, out.data(), &outLen);
       },
       "80 4E 01 00 00 00 04 01 02 00 03 00 00"},
      {"importCertificate 01 02 03",
       [&] { return m_api->importCertificate(m_handle, nullptr, 0x0102, 0x0003, 1, cert.data(), cert.size()); },
       "80 4C 00 00 00 00 0C 01 02 00 03 01 00 00 00 03 01 02 03"},
      {"openContainer C1", [&] { return m_api->openContainer(m_handle, nullptr, 0x0102, c1.data(), c1.size(), &id); },
       "80 42 00 00 00 00 04 01 02 43 31 00 02"},
      {"enumFiles",
       [&] {
         outLen = out.size();
         return m_api->enumFiles(m_handle, nullptr, 0x0102, out.data(), &outLen);
       },
       "80 34 01 02 00 00 00"},
      {"openApplication", [&] { return m_api->openApplication(m_handle, nullptr, f1.data(), f1.size(), &opened); },
       "80 26 00 00 00 00 02 46 31 00 0A"},
  };
  // History is cleared before each case, so lastApdu is that case's own command. Both sides go
  // through SimToHex so a mismatch prints readable bytes.
  for (const Case& c : cases) {
    m_token.clearHistory();
    EXPECT_EQ(c.call(), COS_OK) << c.what;
    EXPECT_EQ(SimToHex(lastApdu()), SimToHex(SkfHex(c.apdu))) << c.what;
  }
  // The openApplication reply 00 00 01 02 | 03 | 04 | 00 05 | 00 06 is read big-endian into appId
  // 0x102, the two flags and the two values.
  EXPECT_EQ(id, 3);
  EXPECT_EQ(opened.appId, 0x00000102u);
  EXPECT_EQ(opened.flag1, 0x03);
  EXPECT_EQ(opened.flag2, 0x04);
  EXPECT_EQ(opened.value1, 0x0005);
  EXPECT_EQ(opened.value2, 0x0006);

  // createApplication: 00 00 00 05 at bytes 48-51, bytes 76-77 as the host holds them.
  Struct_cosAPPLICATIONINFO info{};
  // Field values are chosen to be recognisable at fixed offsets of the 80-byte record: the retry
  // count 5 shows up as 00 00 00 05.
  std::strcpy(info.name, "BYTES");
  info.adminPinRetryCount = 5;
  info.flag1 = 0x12;
  info.flag2 = 0x34;
  info.value = 0x5678;
  // The call's result is ignored. Only the bytes it puts on the wire are checked, so the history
  // is cleared to make it the last command.
  m_token.clearHistory();
  (void)m_api->createApplication(m_handle, nullptr, &info);
  const SimBytes a = lastApdu();
  // Seven header bytes with extended Lc 00 50, then the 80-byte record.
  ASSERT_EQ(a.size(), 7u + 80u);
  EXPECT_EQ(SimToHex(SimBytes(a.begin(), a.begin() + 7)), "80 20 00 00 00 00 50");
  EXPECT_EQ(SimToHex(&a[7 + 48], 4), "00 00 00 05");
  EXPECT_EQ(SimToHex(&a[7 + 76], 4), "12 34 56 78");
}

/* A file of `size` bytes of `fill` in application 1, open to anyone. */
void addFile(SimSkfToken& token, const std::string& name, size_t size, uint8_t fill = 0x11) {
  // The file goes straight into application 1's state through update, not through any library
  // command.
  token.update([&](SimSkfToken& t) {
    SimSkfFile f;
    f.name = name;
    f.data.assign(size, fill);
    t.state().app(1)->files.push_back(f);
    return 0;
  });
}

/* Offset and length of each read or write piece the token received. */
std::vector<std::pair<uint16_t, uint16_t>> pieces(const std::vector<SimBytes>& sent) {
  // In an extended read or write command, bytes 9-10 hold the offset and bytes 11-12 the next
  // field after it. Example: 80 38 00 00 00 00 0A 01 02 00 10 00 20 gives (0x10, 0x20).
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const SimBytes& a : sent) {
    // Commands too short to hold both fields are skipped rather than read past their end.
    if (a.size() < 13) continue;
    out.emplace_back(SimGetBe16(&a[9]), SimGetBe16(&a[11]));
  }
  return out;
}

// Reads split at 4096 bytes. A length of 4097 gives (0, 4096) and then (0x1000, 1), and the second
// piece starts where the first ended.
TEST_P(SkfStorageExamples, Chunking) {
  using Pieces = std::vector<std::pair<uint16_t, uint16_t>>;
  addFile(m_token, "BIG", 12000);
  const SimBytes big = bytesOf("BIG");
  struct Read {
    uint64_t length;
    Pieces pieces;
  } reads[] = {
      {4095, {{0, 4095}}},
      {4096, {{0, 4096}}},
      {4097, {{0, 4096}, {0x1000, 1}}},
      {6144, {{0, 4096}, {0x1000, 2048}}},
  };
  for (const Read& r : reads) {
    m_token.clearHistory();
    SimBytes out(r.length);
    uint64_t outLen = out.size();
    ASSERT_EQ(m_api->readFile(m_handle, nullptr, 1, 0, r.length, big.data(), big.size(), out.data(), &outLen), COS_OK)
        << r.length;
    const auto sent = apdus();
    EXPECT_EQ(pieces(sent), r.pieces) << r.length;
    // Every piece's Le carries the whole requested length, not that piece's share. For 4097, both
    // pieces end in 10 01.
    for (const SimBytes& a : sent) EXPECT_EQ(SimGetBe16(&a[a.size() - 2]), r.length) << "Le of every piece";
  }

  // Writes: capacity 4086 - n per piece after the name (data at offset 9 + 4 + 2 + n).
  addFile(m_token, "SIXSIX", 12000);
  addFile(m_token, "F2", 12000);
  const SimBytes six = bytesOf("SIXSIX"), two = bytesOf("F2");
  // With the name SIXSIX, each piece holds 4086 - 6 = 4080 bytes. So 4080 bytes fit in one piece,
  // and 4081 bytes need a second piece at offset 0x0FF0 = 4080.
  struct Write {
    const SimBytes* name;
    uint64_t length;
    Pieces pieces;
  } writes[] = {
      {&six, 4079, {{0, 6}}},
      {&six, 4080, {{0, 6}}},
      {&six, 4081, {{0, 6}, {0x0FF0, 6}}},
      {&two, 10000, {{0, 2}, {0x0FF4, 2}, {0x1FE8, 2}}},
  };
  for (const Write& w : writes) {
    m_token.clearHistory();
    SimBytes data(w.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(m_api->writeFile(m_handle, nullptr, 1, 0, w.name->data(), w.name->size(), data.data(), data.size()),
              COS_OK);
    const auto sent = apdus();
    EXPECT_EQ(pieces(sent), w.pieces) << w.length;  // offset, then the name length
    std::vector<size_t> lengths;
    // The data length sits after header (7), app (2), offset (2), name length (2) and the name, so
    // at 13 + n.
    for (const SimBytes& a : sent) lengths.push_back(SimGetBe16(&a[13 + w.name->size()]));
    std::vector<size_t> want;
    // Rebuilds the expected piece sizes. With F2, cap is 4084, so 10000 bytes go as 4084, 4084 and
    // 1832.
    for (uint64_t left = w.length, cap = 4086 - w.name->size(); left; left -= std::min(left, cap))
      want.push_back(std::min(left, cap));
    EXPECT_EQ(lengths, want) << w.length;
  }
  // apdus still holds the last write case, F2 with 10000 bytes. Its offsets 0, 0x0FF4 and 0x1FE8
  // are 0, 4084 and 8168, and its lengths sit at 13 + 2 = 15.
  EXPECT_EQ(pieces(apdus()).size(), 3u);
  std::vector<size_t> tenThousand;
  for (const SimBytes& a : apdus()) tenThousand.push_back(SimGetBe16(&a[15]));
  EXPECT_EQ(tenThousand, (std::vector<size_t>{4084, 4084, 1832}));
}

TEST_P(SkfStorageExamples, RoundTrip) {
  // Starting with no applications lets the final check prove that the delete removed the only one.
  m_token.update([](SimSkfToken& t) {
    t.state().apps.clear();
    return 0;
  });
  Struct_cosAPPLICATIONINFO info{};
  std::strcpy(info.name, "TRIP");
  std::memcpy(info.adminPin, "admin", 5);
  std::memcpy(info.userPin, "user", 4);
  info.adminPinRetryCount = 10;
  info.userPinRetryCount = 6;
  info.createFileRights = 0xFF;
  ASSERT_EQ(m_api->createApplication(m_handle, nullptr, &info), COS_OK);
  const SimBytes appName = bytesOf("TRIP");
  _COSAPI_SKF_AppOpenInfo opened{};
  ASSERT_EQ(m_api->openApplication(m_handle, nullptr, appName.data(), appName.size(), &opened), COS_OK);
  // Later calls take a 16-bit application id, so the 32-bit appId is narrowed here.
  const uint16_t app = static_cast<uint16_t>(opened.appId);

  _COSAPI_SKF_FileAttr attr{};
  std::strcpy(attr.name, "DATA");
  attr.size = 10100;
  attr.readRights = attr.writeRights = 0xFF;
  ASSERT_EQ(m_api->createFile(m_handle, nullptr, app, &attr), COS_OK);
  const SimBytes file = bytesOf("DATA");
  SimBytes content(10000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
  // Writing 10000 bytes at offset 100 exactly fills the 10100-byte file and spans three pieces.
  ASSERT_EQ(m_api->writeFile(m_handle, nullptr, app, 100, file.data(), file.size(), content.data(), content.size()),
            COS_OK);
  SimBytes back(10000);
  uint64_t backLen = back.size();
  ASSERT_EQ(m_api->readFile(m_handle, nullptr, app, 100, 10000, file.data(), file.size(), back.data(), &backLen),
            COS_OK);
  EXPECT_EQ(back, content);
  SimBytes list(64);
  uint64_t listLen = list.size();
  ASSERT_EQ(m_api->enumFiles(m_handle, nullptr, app, list.data(), &listLen), COS_OK);
  // The list is each name followed by zero bytes. The std::string is built with an explicit length
  // of 6 because a plain literal would stop at the first zero.
  EXPECT_EQ(SimBytes(list.begin(), list.begin() + static_cast<long>(listLen)), bytesOf(std::string("DATA\0\0", 6)));
  _COSAPI_SKF_FileInfo fileInfo{};
  ASSERT_EQ(m_api->getFileInfo(m_handle, nullptr, app, file.data(), file.size(), &fileInfo), COS_OK);
  EXPECT_EQ(fileInfo.size, 10100u);
  EXPECT_EQ(fileInfo.readRights, 0xFFu);

  const SimBytes contName = bytesOf("KEYS");
  uint16_t cont = 0;
  ASSERT_EQ(m_api->createContainer(m_handle, nullptr, app, contName.data(), contName.size(), &cont), COS_OK);
  SimBytes cert(3000);
  for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(i ^ 0x5A);
  ASSERT_EQ(m_api->importCertificate(m_handle, nullptr, app, cont, 1, cert.data(), cert.size()), COS_OK);
  SimBytes exported(4000);
  uint64_t exportedLen = exported.size();
  // The 4000-byte buffer is larger than the 3000-byte certificate, and exportedLen comes back as
  // the certificate's own length.
  ASSERT_EQ(m_api->exportCertificate(m_handle, nullptr, app, cont, 1, exported.data(), &exportedLen), COS_OK);
  EXPECT_EQ(SimBytes(exported.begin(), exported.begin() + static_cast<long>(exportedLen)), cert);
  listLen = list.size();
  ASSERT_EQ(m_api->enumContainer(m_handle, nullptr, app, list.data(), &listLen), COS_OK);
  EXPECT_EQ(SimBytes(list.begin(), list.begin() + static_cast<long>(listLen)), bytesOf(std::string("KEYS\0\0", 6)));

  // Teardown runs in this order: close the container, then delete it, delete the file, and close
  // the application before deleting it by name.
  ASSERT_EQ(m_api->closeContainer(m_handle, nullptr, app, cont), COS_OK);
  ASSERT_EQ(m_api->deleteContainer(m_handle, nullptr, app, contName.data(), contName.size()), COS_OK);
  ASSERT_EQ(m_api->deleteFile(m_handle, nullptr, app, file.data(), file.size()), COS_OK);
  ASSERT_EQ(m_api->closeApplication(m_handle, nullptr, app), COS_OK);
  ASSERT_EQ(m_api->deleteApplication(m_handle, nullptr, appName.data(), appName.size()), COS_OK);
  EXPECT_TRUE(m_token.update([](SimSkfToken& t) { return t.state().apps.empty(); }));
}

TEST_P(SkfStorageExamples, LargeCertificateAndTheRadioLink) {
  const SimBytes name = bytesOf("BIGCERT");
  uint16_t cont = 0;
  ASSERT_EQ(m_api->createContainer(m_handle, nullptr, 1, name.data(), name.size(), &cont), COS_OK);
  m_token.clearHistory();
  // m_radio is only present on the radio link, hence the guard.
  if (m_radio) m_radio->clearHistory();
  const SimBytes cert(9000, 0x3C);
  const uint32_t rc = m_api->importCertificate(m_handle, nullptr, 1, cont, 1, cert.data(), cert.size());
  // On the radio link, a 9000-byte certificate is refused before any request reaches the radio or
  // the token. On every other link it must round-trip unchanged.
  if (GetParam() == SkfLink::Radio) {
    EXPECT_EQ(rc, COS_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(m_token.history().empty());
    EXPECT_TRUE(m_radio->requests().empty());
    return;
  }
  ASSERT_EQ(rc, COS_OK);
  SimBytes out(9100);
  uint64_t outLen = out.size();
  ASSERT_EQ(m_api->exportCertificate(m_handle, nullptr, 1, cont, 1, out.data(), &outLen), COS_OK);
  EXPECT_EQ(SimBytes(out.begin(), out.begin() + static_cast<long>(outLen)), cert);
}

TEST_P(SkfStorageExamples, ChunkRepliesOfTheWrongLength) {
  addFile(m_token, "BIG", 12000, 0x22);
  const SimBytes big = bytesOf("BIG");
  for (bool longer : {false, true}) {
    SCOPED_TRACE(longer ? "long" : "short");
    // The buffer holds exactly L: ASan sees any byte written past it.
    const uint64_t length = 6144;
    // The buffer is heap-allocated at exactly 6144 bytes, which is two pieces: 4096 and 2048.
    std::unique_ptr<uint8_t[]> out(new uint8_t[length]);
    std::memset(out.get(), 0xEE, length);
    uint64_t outLen = length;
    m_token.clearHistory();
    // The first piece is right, the second wrong by one byte.
    m_token.update([&](SimSkfToken& t) {
      // Read request: application, offset, length, name length, name.
      t.setHandler(0x38, [longer, calls = 0](SimSkfToken&, const SimSkfApdu& a) mutable {
        // The request data is app (2), offset (2), then the piece length at byte 4.
        const size_t n = SimGetBe16(&a.data[4]);
        SimBytes data(n, 0x22);
        if (++calls == 2) data.resize(longer ? n + 1 : n - 1, 0x22);
        return SimSkfAnswer{data, 0x9000};
      });
      return 0;
    });
    EXPECT_EQ(m_api->readFile(m_handle, nullptr, 1, 0, length, big.data(), big.size(), out.get(), &outLen),
              COS_ERR_RECEIVE_DATA_INVALID);
    // On failure outLen keeps the caller's capacity, and reading stops after the second piece.
    EXPECT_EQ(outLen, length);
    EXPECT_EQ(apdus().size(), 2u);
    EXPECT_EQ(SimBytes(out.get(), out.get() + 4096), SimBytes(4096, 0x22));  // the first piece stays
  }
}

TEST_P(SkfStorageExamples, ReplyShapes) {
  const SimBytes name = bytesOf("APP1");
  // openApplication takes exactly ten reply bytes. 9 or 11 are refused, and the 0x5A fill shows
  // that nothing was written.
  for (size_t n : {9u, 11u}) {
    answer(m_token, 0x26, SimBytes(n, 0x01));
    _COSAPI_SKF_AppOpenInfo kept;
    std::memset(&kept, 0x5A, sizeof kept);
    EXPECT_EQ(m_api->openApplication(m_handle, nullptr, name.data(), name.size(), &kept), COS_ERR_RECEIVE_DATA_INVALID)
        << n;
    EXPECT_EQ(kept.appId, 0x5A5A5A5Au);
  }
  // getFileInfo refuses 11 and 13 bytes alike, and leaves the caller's record at 7.
  for (size_t n : {11u, 13u}) {
    answer(m_token, 0x36, SimBytes(n, 0x01));
    _COSAPI_SKF_FileInfo kept = {7, 7, 7};
    EXPECT_EQ(m_api->getFileInfo(m_handle, nullptr, 1, name.data(), name.size(), &kept), COS_ERR_RECEIVE_DATA_INVALID)
        << n;
    EXPECT_EQ(kept.size, 7u);
  }
  // Decodes as kind 02, value1 00 00 01 00 = 0x100, value2 00 00 04 00 = 0x400, and flags 01 and
  // 01. The twelfth byte FF is ignored, while 10 bytes are refused.
  answer(m_token, 0x4A, SkfHex("02 00 00 01 00 00 00 04 00 01 01 FF"));
  _COSAPI_SKF_ContainerInfo info{};
  ASSERT_EQ(m_api->getContainerInfo(m_handle, nullptr, 1, name.data(), name.size(), &info), COS_OK);
  EXPECT_EQ(info.kind, 2);
  EXPECT_EQ(info.value1, 0x100u);
  EXPECT_EQ(info.value2, 0x400u);
  EXPECT_EQ(info.flag1, 1);
  EXPECT_EQ(info.flag2, 1);
  // The record is packed: 11 bytes with its fields at 0, 1, 5, 9 and 10,
  // nothing written past them.
  answer(m_token, 0x4A, SkfHex("07 11 22 33 44 55 66 77 88 09 0A FF"));
  // alignas(8) makes offsets 1 and 5 surely unaligned. The values are read back with memcpy and
  // compared as host-order integers.
  alignas(8) uint8_t raw[16];
  std::memset(raw, 0xEE, sizeof raw);
  ASSERT_EQ(m_api->getContainerInfo(m_handle, nullptr, 1, name.data(), name.size(),
                                    reinterpret_cast<_COSAPI_SKF_ContainerInfo*>(raw)),
            COS_OK);
  uint32_t first = 0, second = 0;
  std::memcpy(&first, raw + 1, 4);
  std::memcpy(&second, raw + 5, 4);
  EXPECT_EQ(raw[0], 0x07);
  EXPECT_EQ(first, 0x11223344u);
  EXPECT_EQ(second, 0x55667788u);
  EXPECT_EQ(raw[9], 0x09);
  EXPECT_EQ(raw[10], 0x0A);
  EXPECT_EQ(SimBytes(raw + 11, raw + 16), SimBytes(5, 0xEE));
  // Ten bytes are one short of the 11-byte record, so the reply is refused.
  answer(m_token, 0x4A, SimBytes(10, 0x01));
  EXPECT_EQ(m_api->getContainerInfo(m_handle, nullptr, 1, name.data(), name.size(), &info),
            COS_ERR_RECEIVE_DATA_INVALID);
  // The two-byte id 00 07 is decoded, and the trailing FF is ignored.
  answer(m_token, 0x40, SkfHex("00 07 FF"));
  uint16_t id = 0;
  ASSERT_EQ(m_api->createContainer(m_handle, nullptr, 1, name.data(), name.size(), &id), COS_OK);
  EXPECT_EQ(id, 7);

  // Empty file lists: one 00 byte, or BUFFER_TOO_SMALL at capacity 0; size queries send.
  answer(m_token, 0x34, {});
  // An empty list still needs one 00 byte, so a capacity of 0 gets BUFFER_TOO_SMALL. A null buffer
  // answers the length of 1, but the command is still sent to the token.
  SimBytes list(4, 0xEE);
  uint64_t listLen = list.size();
  ASSERT_EQ(m_api->enumFiles(m_handle, nullptr, 1, list.data(), &listLen), COS_OK);
  EXPECT_EQ(listLen, 1u);
  EXPECT_EQ(list[0], 0);
  listLen = 0;
  EXPECT_EQ(m_api->enumFiles(m_handle, nullptr, 1, list.data(), &listLen), COS_ERR_BUFFER_TOO_SMALL);
  m_token.clearHistory();
  listLen = 0;
  ASSERT_EQ(m_api->enumFiles(m_handle, nullptr, 1, nullptr, &listLen), COS_OK);
  EXPECT_EQ(listLen, 1u);
  EXPECT_EQ(apdus().size(), 1u);
}

// Every test above runs once per link in each list, named by SkfLinkName.
INSTANTIATE_TEST_SUITE_P(Links, SkfStorageExamples, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfStorageExamples, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
