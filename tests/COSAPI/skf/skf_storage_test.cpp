// Applications, files, containers and certificates, over libusb to the
// stateful simulated token.
#include <cstdio>
#include <cstring>

#include "SkfTokenFixture.h"

namespace {

using SkfStorage = SkfTokenFixture;

// Copies only the characters, with no terminator. Callers that need embedded zeros build the
// std::string with an explicit length, as in std::string("PAYROLL\0\0", 9).
SimBytes bytesOf(const std::string& s) { return SimBytes(s.begin(), s.end()); }

// Builds an application record whose fields CreateApplicationBytes finds at fixed offsets of the
// command: name at 0, admin PIN at 32, admin retry count at 48, user retry count at 68, create
// rights at 72, and flag1, flag2 and the two bytes of value at 76.
Struct_cosAPPLICATIONINFO appInfo(const char* name, const char* admin, const char* user) {
  // Value-initialising to zeros matters because the PINs below are copied without a terminator, so
  // the zeros already in the fields end them.
  Struct_cosAPPLICATIONINFO info{};
  // snprintf cuts a long name to fit the field and always leaves a terminating zero.
  std::snprintf(info.name, sizeof info.name, "%s", name);
  std::memcpy(info.adminPin, admin, std::strlen(admin));
  std::memcpy(info.userPin, user, std::strlen(user));
  info.adminPinRetryCount = 10;
  info.userPinRetryCount = 6;
  info.createFileRights = 0xFF;
  info.flag1 = 0x12;
  info.flag2 = 0x34;
  info.value = 0x5678;
  return info;
}

// Walks one application through its whole life on the stateful token, so each step reads the state
// that the step before it left.
TEST_P(SkfStorage, RoundTrip) {
  // Removes every application first, so the enumeration below sees only PAYROLL, whatever the
  // fixture put there.
  m_token.update([](SimSkfToken& t) {
    t.state().apps.clear();
    return 0;
  });
  // 1. Create, list, open.
  const Struct_cosAPPLICATIONINFO info = appInfo("PAYROLL", "admin-pin", "user-pin");
  ASSERT_EQ(m_api->createApplication(m_handle, nullptr, &info), COS_OK);
  // Filled with 0xEE, so a list that the call does not write shows up as 0xEE rather than as
  // zeros.
  SimBytes list(64, 0xEE);
  uint64_t listLen = list.size();
  ASSERT_EQ(m_api->enumApplication(m_handle, nullptr, list.data(), &listLen), COS_OK);
  // The list is each name with its zero, closed by one more zero: PAYROLL, 00, 00 makes 9 bytes.
  EXPECT_EQ(SimBytes(list.begin(), list.begin() + static_cast<long>(listLen)), bytesOf(std::string("PAYROLL\0\0", 9)));
  const SimBytes appName = bytesOf("PAYROLL");
  _COSAPI_SKF_AppOpenInfo opened{};
  ASSERT_EQ(m_api->openApplication(m_handle, nullptr, appName.data(), appName.size(), &opened), COS_OK);
  // The open command ends with Le 00 0A, asking for the 10-byte reply that openApplication
  // requires.
  EXPECT_EQ(SimToHex(lastApduEnd(2)), "00 0A");
  // The id taken from the reply addresses the application in every file call below.
  const uint16_t appId = static_cast<uint16_t>(opened.appId);
  ASSERT_NE(appId, 0);

  // 2. A file that needs the user PIN for reading and writing.
  _COSAPI_SKF_FileAttr attr{};
  std::strcpy(attr.name, "LEDGER");
  // 8,161 is 2 × 4,080 + 1, so the write has to go out as three pieces, the last one a single byte
  // long.
  attr.size = 8161;
  attr.readRights = 0x10;
  attr.writeRights = 0x10;
  ASSERT_EQ(m_api->createFile(m_handle, nullptr, appId, &attr), COS_OK);
  const SimBytes fileName = bytesOf("LEDGER");

  // 3. Not yet verified.
  SimBytes back(8161, 0);
  uint64_t backLen = back.size();
  // This read fails because the file's read rights call for the user PIN, which has not been
  // presented yet.
  EXPECT_EQ(m_api->readFile(m_handle, nullptr, appId, 0, 8161, fileName.data(), fileName.size(), back.data(), &backLen),
            COS_ERR_DEV_NEED_PIN);

  // 4. Verified: 8,161 bytes in pieces of 4,080, 4,080 and 1.
  const SimBytes userPin = bytesOf("user-pin");
  // The token keeps the verified state, and the writes and reads below depend on it.
  ASSERT_EQ(m_api->verifyPin(m_handle, nullptr, 1, appId, userPin.data(), userPin.size()), COS_OK);
  SimBytes content(8161);
  // i * 7 + 3, taken mod 256, makes each byte differ from its neighbours, so a piece placed at the
  // wrong offset would not compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
  // Empties the record so that apdus() returns only the write commands.
  m_token.clearHistory();
  ASSERT_EQ(m_api->writeFile(m_handle, nullptr, appId, 0, fileName.data(), fileName.size(), content.data(),
                             content.size()),
            COS_OK);
  auto writes = apdus();
  ASSERT_EQ(writes.size(), 3u);
  struct Piece {
    const char* offset;
    size_t len;
  } pieces[] = {{"00 00", 4080}, {"0F F0", 4080}, {"1F E0", 1}};
  for (size_t i = 0; i < 3; ++i) {
    const SimBytes& w = writes[i];
    // Each write is the 7-byte header (CLA INS P1 P2 and a 3-byte length), then the application
    // id, offset and name length, the 6-byte name and the data length, each field except the name
    // 2 bytes long. The last piece is 7 + 8 + 6 + 1 = 22 bytes.
    ASSERT_GE(w.size(), 7u + 8u + 6u);
    EXPECT_EQ(SimToHex(SimBytes(w.begin(), w.begin() + 4)), "80 3A 00 00");
    // Bytes 9 and 10 carry the offset, right after the 2-byte application id at 7.
    EXPECT_EQ(SimToHex(SimBytes(w.begin() + 9, w.begin() + 11)), pieces[i].offset) << i;
    EXPECT_EQ(SimGetBe16(&w[11]), 6u);
    // The piece length sits at 19, just past the 6-byte name that starts at 13.
    EXPECT_EQ(SimGetBe16(&w[19]), pieces[i].len) << i;
    EXPECT_EQ(w.size(), 7u + 8u + 6u + pieces[i].len) << i;
  }

  // 5. Read back in pieces of 4,096 and 4,065: every piece carries Le 1F E1.
  m_token.clearHistory();
  // 1F E1 is 8,161, the size of the whole read and not the size of the piece; the two pieces are
  // 4,096 + 4,065 = 8,161.
  ASSERT_EQ(m_api->readFile(m_handle, nullptr, appId, 0, 8161, fileName.data(), fileName.size(), back.data(), &backLen),
            COS_OK);
  // What comes back in two read pieces must match what went out in three write pieces.
  EXPECT_EQ(back, content);
  auto reads = apdus();
  ASSERT_EQ(reads.size(), 2u);
  for (const SimBytes& r : reads) EXPECT_EQ(SimToHex(SimBytes(r.end() - 2, r.end())), "1F E1");

  // 6. Delete the file, close and delete the application.
  ASSERT_EQ(m_api->deleteFile(m_handle, nullptr, appId, fileName.data(), fileName.size()), COS_OK);
  ASSERT_EQ(m_api->closeApplication(m_handle, nullptr, appId), COS_OK);
  ASSERT_EQ(m_api->deleteApplication(m_handle, nullptr, appName.data(), appName.size()), COS_OK);
  // The earlier enumeration set listLen to 9, so it is reset to the buffer's full room.
  listLen = list.size();
  ASSERT_EQ(m_api->enumApplication(m_handle, nullptr, list.data(), &listLen), COS_OK);
  // With no application left, the list is the single closing zero.
  EXPECT_EQ(listLen, 1u);
  EXPECT_EQ(list[0], 0x00);
  listLen = 0;
  // A null buffer only asks for the size, which is still 1.
  ASSERT_EQ(m_api->enumApplication(m_handle, nullptr, nullptr, &listLen), COS_OK);
  EXPECT_EQ(listLen, 1u);
  listLen = 0;
  // A real buffer with room 0 is refused, since even the empty list needs 1 byte.
  EXPECT_EQ(m_api->enumApplication(m_handle, nullptr, list.data(), &listLen), COS_ERR_BUFFER_TOO_SMALL);
}

TEST_P(SkfStorage, CreateApplicationBytes) {
  const Struct_cosAPPLICATIONINFO info = appInfo("BYTES", "adm", "usr");
  ASSERT_EQ(m_api->createApplication(m_handle, nullptr, &info), COS_OK);
  const SimBytes apdu = lastApdu();
  // The 7-byte header plus an 80-byte (0x50) record.
  ASSERT_EQ(apdu.size(), 7u + 80u);
  EXPECT_EQ(SimToHex(SimBytes(apdu.begin(), apdu.begin() + 7)), "80 20 00 00 00 00 50");
  const uint8_t* d = apdu.data() + 7;
  // The name reads as a C string because the record's zero bytes end it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d)), "BYTES");
  EXPECT_EQ(SimToHex(d + 32, 3), SimToHex(bytesOf("adm")));
  // Retry counts and rights go out as 4-byte big-endian values: 10 becomes 00 00 00 0A and 6
  // becomes 00 00 00 06.
  EXPECT_EQ(SimToHex(d + 48, 4), "00 00 00 0A");
  EXPECT_EQ(SimToHex(d + 68, 4), "00 00 00 06");
  EXPECT_EQ(SimToHex(d + 72, 4), "00 00 00 FF");
  // flag1, flag2 and value 0x5678 share one 4-byte field, 12 34 56 78.
  EXPECT_EQ(SimToHex(d + 76, 4), "12 34 56 78");
  // The token keeps the first application, so a second create under the same name fails.
  EXPECT_EQ(m_api->createApplication(m_handle, nullptr, &info), COS_ERR_APP_EXISTS);
  EXPECT_EQ(m_api->createApplication(m_handle, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_P(SkfStorage, ApplicationReplyShapes) {
  // A 10-byte list into 9 bytes.
  m_token.update([](SimSkfToken& t) {
    // Answers the enumeration command (0x22) with a fixed 10-byte list of two names, ABC and DEFG,
    // one byte more than the caller's 9.
    t.setHandler(0x22, [](SimSkfToken&, const SimSkfApdu&) { return SimSkfAnswer{SkfHex("41 42 43 00 44 45 46 47 00 00"), 0x9000}; });
    return 0;
  });
  SimBytes list(9, 0xEE);
  uint64_t listLen = 9;
  EXPECT_EQ(m_api->enumApplication(m_handle, nullptr, list.data(), &listLen), COS_ERR_BUFFER_TOO_SMALL);
  // On BUFFER_TOO_SMALL, the caller's length and buffer stay as they were; the length is not
  // raised to the 10 bytes needed.
  EXPECT_EQ(listLen, 9u);
  EXPECT_EQ(list, SimBytes(9, 0xEE));

  // openApplication takes exactly 10 bytes.
  const SimBytes name = bytesOf("APP1");
  _COSAPI_SKF_AppOpenInfo info;
  // Filled with 0x5A, so any field that the failing call writes would show.
  std::memset(&info, 0x5A, sizeof info);
  // Lengthens the next reply, so it is no longer the exact 10 bytes that openApplication accepts.
  m_token.extendNext(2);
  EXPECT_EQ(m_api->openApplication(m_handle, nullptr, name.data(), name.size(), &info), COS_ERR_RECEIVE_DATA_INVALID);
  const auto* raw = reinterpret_cast<const uint8_t*>(&info);
  // A reply of the wrong size leaves every byte of the output untouched.
  EXPECT_EQ(SimBytes(raw, raw + sizeof info), SimBytes(sizeof info, 0x5A));
}

TEST_P(SkfStorage, ReadFilePieces) {
  // Adds a 12,000-byte file BIG to application 1 with rights 0xFF, so the reads below need no PIN.
  m_token.update([](SimSkfToken& t) {
    SimSkfFile f;
    f.name = "BIG";
    f.data.assign(12000, 0x11);
    f.readRights = f.writeRights = 0xFF;
    t.state().app(1)->files.push_back(f);
    return 0;
  });
  const SimBytes name = bytesOf("BIG");
  // Reading 4,097 bytes from offset 100 splits into 4,096 bytes at 0x0064 and 1 byte at 0x1064
  // (4,196). Both pieces carry Le 0x1001, which is the whole read.
  struct Case {
    uint64_t offset, size;
    std::vector<std::string> pieces;  // off len, then Le
  } cases[] = {
      {0, 4096, {"00 00 10 00|10 00"}},
      {100, 4097, {"00 64 10 00|10 01", "10 64 00 01|10 01"}},
  };
  for (const Case& c : cases) {
    m_token.clearHistory();
    SimBytes out(c.size);
    uint64_t outLen = out.size();
    ASSERT_EQ(m_api->readFile(m_handle, nullptr, 1, c.offset, c.size, name.data(), name.size(), out.data(), &outLen),
              COS_OK);
    EXPECT_EQ(outLen, c.size);  // not written on success
    auto sent = apdus();
    ASSERT_EQ(sent.size(), c.pieces.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      const SimBytes& a = sent[i];
      // Bytes 9 to 12 are the piece's offset and length, and the last two bytes are Le.
      EXPECT_EQ(SimToHex(SimBytes(a.begin() + 9, a.begin() + 13)) + "|" + SimToHex(SimBytes(a.end() - 2, a.end())),
                c.pieces[i]);
      // The 9-byte prefix is the header with an 11-byte (0x0B) data field, then application id 1.
      // The 11 bytes cover the 2-byte id, offset and length, a 2-byte name length and the 3-byte
      // name.
      EXPECT_EQ(SimToHex(SimBytes(a.begin(), a.begin() + 9)), "80 38 00 00 00 00 0B 00 01");
    }
  }

  // Nothing sent: size 0, a size query, a short buffer, a read past 64 KiB.
  m_token.clearHistory();
  SimBytes out(8);
  uint64_t outLen = 8;
  // A zero size returns COS_OK without sending a command.
  EXPECT_EQ(m_api->readFile(m_handle, nullptr, 1, 0, 0, name.data(), name.size(), out.data(), &outLen), COS_OK);
  outLen = 5000;
  // A null buffer is a size query, so outLen becomes the requested 4,097.
  EXPECT_EQ(m_api->readFile(m_handle, nullptr, 1, 0, 4097, name.data(), name.size(), nullptr, &outLen), COS_OK);
  EXPECT_EQ(outLen, 4097u);
  // 4,096 bytes of room for 4,097 is refused, and the room is left as given.
  outLen = 4096;
  EXPECT_EQ(m_api->readFile(m_handle, nullptr, 1, 0, 4097, name.data(), name.size(), nullptr, &outLen),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(outLen, 4096u);
  SimBytes big(1000);
  outLen = big.size();
  // The read would end at 66,000, past the 65,536 bytes the offsets can reach, so it is refused.
  EXPECT_EQ(m_api->readFile(m_handle, nullptr, 1, 65000, 1000, name.data(), name.size(), big.data(), &outLen),
            COS_ERR_ARGUMENTBAD);
  // None of the four calls above sent a command.
  EXPECT_TRUE(m_token.history().empty());

  // A piece one byte short fails at once; the pieces before it stay.
  SimBytes two(8192, 0xEE);
  outLen = two.size();
  m_token.update([](SimSkfToken& t) {
    // Refills the file with 0x22, so any byte copied into the 0xEE buffer would show.
    std::fill(t.state().app(1)->files.back().data.begin(), t.state().app(1)->files.back().data.end(), 0x22);
    return 0;
  });
  // Shortens the first piece's reply by a byte, so the read stops after one command and nothing
  // reaches the buffer.
  m_token.cutNext(1);
  EXPECT_EQ(m_api->readFile(m_handle, nullptr, 1, 0, 8192, name.data(), name.size(), two.data(), &outLen),
            COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(apdus().size(), 1u);
  EXPECT_EQ(two, SimBytes(8192, 0xEE));
}

TEST_P(SkfStorage, WriteFileLimits) {
  const SimBytes data(1000, 0x33), longName(4086, 'n'), name = bytesOf("F");
  // An offset of 65,000 plus 1,000 bytes of data runs past the 16-bit offset range.
  EXPECT_EQ(m_api->writeFile(m_handle, nullptr, 1, 65000, name.data(), name.size(), data.data(), data.size()),
            COS_ERR_ARGUMENTBAD);
  // A write's data field holds at most 4,094 bytes: 8 bytes of fields, the name and the piece. A
  // 4,086-byte name leaves 4,094 − 8 − 4,086 = 0 bytes for data, while LEDGER's 6 bytes left
  // 4,080.
  EXPECT_EQ(m_api->writeFile(m_handle, nullptr, 1, 0, longName.data(), longName.size(), data.data(), data.size()),
            COS_ERR_ARGUMENTBAD);
  // A name length of 65,536 does not fit the 2-byte length field.
  EXPECT_EQ(m_api->writeFile(m_handle, nullptr, 1, 0, name.data(), 65536, data.data(), data.size()),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->writeFile(m_handle, nullptr, 1, 0, name.data(), name.size(), data.data(), 0), COS_ERR_ARGUMENTBAD);
  // All four refusals happen before any command is sent.
  EXPECT_TRUE(m_token.history().empty());
  // The largest name that leaves room: one byte a piece.
  m_token.update([](SimSkfToken& t) {
    SimSkfFile f;
    // The file must already exist under the 4,085-byte name for the write to succeed.
    f.name = std::string(4085, 'n');
    f.data.assign(2, 0);
    f.readRights = f.writeRights = 0xFF;
    t.state().app(1)->files.push_back(f);
    return 0;
  });
  const SimBytes name4085(4085, 'n');
  // 4,094 − 8 − 4,085 leaves 1 byte for each piece, so 2 bytes take two commands.
  EXPECT_EQ(m_api->writeFile(m_handle, nullptr, 1, 0, name4085.data(), name4085.size(), data.data(), 2), COS_OK);
  EXPECT_EQ(apdus().size(), 2u);
}

TEST_P(SkfStorage, FileInfo) {
  _COSAPI_SKF_FileAttr attr{};
  std::strcpy(attr.name, "INFO");
  attr.size = 0x1234;
  attr.readRights = 0xFF;
  attr.writeRights = 0x10;
  ASSERT_EQ(m_api->createFile(m_handle, nullptr, 0x0001, &attr), COS_OK);
  // P1-P2 read 00 01, the same as the application id passed, and the data field is 44 (0x2C)
  // bytes.
  EXPECT_EQ(SimToHex(lastApduPart(0, 7)), "80 30 00 01 00 00 2C");
  const SimBytes name = bytesOf("INFO");
  _COSAPI_SKF_FileInfo info{};
  ASSERT_EQ(m_api->getFileInfo(m_handle, nullptr, 1, name.data(), name.size(), &info), COS_OK);
  // getFileInfo returns the size and rights given at creation.
  EXPECT_EQ(info.size, 0x1234u);
  EXPECT_EQ(info.readRights, 0xFFu);
  EXPECT_EQ(info.writeRights, 0x10u);
  SimBytes list(16);
  uint64_t listLen = list.size();
  ASSERT_EQ(m_api->enumFiles(m_handle, nullptr, 1, list.data(), &listLen), COS_OK);
  // One name, its zero, and the closing zero of the list.
  EXPECT_EQ(SimBytes(list.begin(), list.begin() + static_cast<long>(listLen)), bytesOf(std::string("INFO\0\0", 6)));
  // Prefilled with 7s, so a partial write by the failing call would show.
  _COSAPI_SKF_FileInfo kept = {7, 7, 7};
  m_token.cutNext(1);
  EXPECT_EQ(m_api->getFileInfo(m_handle, nullptr, 1, name.data(), name.size(), &kept), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(kept.size, 7u);
}

TEST_P(SkfStorage, Containers) {
  // 64 bytes is the longest container name accepted, so 65 is refused.
  const SimBytes name64(64, 'c'), name65(65, 'c');
  uint16_t id = 0;
  ASSERT_EQ(m_api->createContainer(m_handle, nullptr, 1, name64.data(), name64.size(), &id), COS_OK);
  // The data field is 0x42 = 66 bytes: the 2-byte application id and the 64-byte name, with no
  // room left for a length field.
  EXPECT_EQ(SimToHex(lastApduPart(0, 9)), "80 40 00 00 00 00 42 00 01");
  // Le 00 02 asks for the 2-byte container id.
  EXPECT_EQ(SimToHex(lastApduEnd(2)), "00 02");
  uint16_t again = 0;
  ASSERT_EQ(m_api->openContainer(m_handle, nullptr, 1, name64.data(), name64.size(), &again), COS_OK);
  EXPECT_EQ(again, id);
  // Empties the record, so the check below covers only the three refused calls.
  m_token.clearHistory();
  EXPECT_EQ(m_api->createContainer(m_handle, nullptr, 1, name65.data(), name65.size(), &id), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->createContainer(m_handle, nullptr, 1, name64.data(), 0, &id), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->deleteContainer(m_handle, nullptr, 1, name65.data(), name65.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());

  // A 3-byte reply: the first two bytes are the id.
  m_token.update([](SimSkfToken& t) {
    // Makes creation answer 00 05 FF. Only the first two bytes are read as the id, and the extra
    // byte is ignored.
    t.setHandler(0x40, [](SimSkfToken&, const SimSkfApdu&) { return SimSkfAnswer{SkfHex("00 05 FF"), 0x9000}; });
    return 0;
  });
  const SimBytes other = bytesOf("other");
  ASSERT_EQ(m_api->createContainer(m_handle, nullptr, 1, other.data(), other.size(), &id), COS_OK);
  EXPECT_EQ(id, 5);
  // A reply two bytes short holds no id, so kept keeps 0x7777.
  m_token.cutNext(2);
  uint16_t kept = 0x7777;
  EXPECT_EQ(m_api->openContainer(m_handle, nullptr, 1, name64.data(), name64.size(), &kept),
            COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(kept, 0x7777);

  SimBytes list(80);
  uint64_t listLen = list.size();
  ASSERT_EQ(m_api->enumContainer(m_handle, nullptr, 1, list.data(), &listLen), COS_OK);
  // 66 bytes is the 64-byte name, its zero and the closing zero. The replaced creation handler
  // never touched the state, so "other" was not added.
  EXPECT_EQ(listLen, 66u);
  // The enumeration command is only the header and the application id, with no Le.
  EXPECT_EQ(SimToHex(SimBytes(lastApdu())), "80 46 00 00 00 00 02 00 01");
  _COSAPI_SKF_ContainerInfo info{};
  ASSERT_EQ(m_api->getContainerInfo(m_handle, nullptr, 1, name64.data(), name64.size(), &info), COS_OK);
  EXPECT_EQ(info.kind, 0);
  // Closes by the id from openContainer, then deletes by name.
  ASSERT_EQ(m_api->closeContainer(m_handle, nullptr, 1, again), COS_OK);
  ASSERT_EQ(m_api->deleteContainer(m_handle, nullptr, 1, name64.data(), name64.size()), COS_OK);

  // Empty lists: the containers' is refused, the applications' is the byte 00.
  m_token.update([](SimSkfToken& t) {
    // This handler answers 9000 with no data at all.
    auto empty = [](SimSkfToken&, const SimSkfApdu&) { return SimSkfStatus(0x9000); };
    t.setHandler(0x46, empty);
    t.setHandler(0x22, empty);
    return 0;
  });
  listLen = list.size();
  // An empty container list counts as invalid reply data.
  EXPECT_EQ(m_api->enumContainer(m_handle, nullptr, 1, list.data(), &listLen), COS_ERR_RECEIVE_DATA_INVALID);
  // An empty application list, by contrast, becomes the single zero byte.
  ASSERT_EQ(m_api->enumApplication(m_handle, nullptr, list.data(), &listLen), COS_OK);
  EXPECT_EQ(listLen, 1u);
  EXPECT_EQ(list[0], 0);
}

TEST_P(SkfStorage, Certificates) {
  const SimBytes name = bytesOf("certs");
  uint16_t id = 0;
  ASSERT_EQ(m_api->createContainer(m_handle, nullptr, 1, name.data(), name.size(), &id), COS_OK);
  SimBytes cert(300);
  // The values run 0 to 255 and then 0 to 43, so bytes out of order would show.
  for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(m_api->importCertificate(m_handle, nullptr, 1, id, 1, cert.data(), cert.size()), COS_OK);
  const SimBytes sent = lastApdu();
  // The data field is 0x000135 = 309 bytes: 2 + 2 + 1 + 4 + 300. That is the application id, the
  // container id, the byte 01, the 4-byte length 00 00 01 2C (300) and the certificate.
  EXPECT_EQ(SimToHex(SimBytes(sent.begin(), sent.begin() + 16)),
            "80 4C 00 00 00 01 35 00 01 " + [id] {
              SimBytes b;
              SimPutBe16(b, id);
              return SimToHex(b);
            }() + " 01 00 00 01 2C");
  SimBytes out(400);
  uint64_t outLen = out.size();
  ASSERT_EQ(m_api->exportCertificate(m_handle, nullptr, 1, id, 1, out.data(), &outLen), COS_OK);
  EXPECT_EQ(SimBytes(out.begin(), out.begin() + static_cast<long>(outLen)), cert);
  // The export command carries 01 in P1.
  EXPECT_EQ(SimToHex(lastApduPart(0, 4)), "80 4E 01 00");
  EXPECT_EQ(m_api->importCertificate(m_handle, nullptr, 1, id, 1, cert.data(), 0), COS_ERR_ARGUMENTBAD);

  // 256 bytes into 255; a length field the reply does not back; a reply too short for one.
  struct Case {
    const char* what;
    SimBytes reply;
    uint64_t room;
    uint32_t want;
  } cases[] = {
      {"too small", [] { SimBytes r = SkfHex("00 00 01 00"); r.resize(260, 0x44); return r; }(), 255,
       COS_ERR_BUFFER_TOO_SMALL},
      {"length field beyond the reply", [] { SimBytes r = SkfHex("00 00 01 2C"); r.resize(204, 0x44); return r; }(),
       400, COS_ERR_RECEIVE_DATA_INVALID},
      {"no length field", SkfHex("00 00 01"), 400, COS_ERR_RECEIVE_DATA_INVALID},
  };
  for (const Case& c : cases) {
    m_token.update([&](SimSkfToken& t) {
      // Copies the reply into the handler, because the token keeps the handler after this
      // iteration ends.
      t.setHandler(0x4E, [reply = c.reply](SimSkfToken&, const SimSkfApdu&) { return SimSkfAnswer{reply, 0x9000}; });
      return 0;
    });
    SimBytes buffer(c.room, 0xEE);
    outLen = c.room;
    EXPECT_EQ(m_api->exportCertificate(m_handle, nullptr, 1, id, 1, buffer.data(), &outLen), c.want) << c.what;
    // Each failure leaves the room figure and the 0xEE buffer exactly as they were.
    EXPECT_EQ(outLen, c.room) << c.what;
    EXPECT_EQ(buffer, SimBytes(c.room, 0xEE)) << c.what;
  }
}

// Runs every test here once for each link in SkfUKeyLinks and once for each in SkfBindingLinks,
// naming the runs with SkfLinkName.
INSTANTIATE_TEST_SUITE_P(Links, SkfStorage, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfStorage, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
