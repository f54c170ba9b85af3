// Storage commands of the simulated token: applications (20-28), files
// (30-3A), containers and certificates (40-4E).
#include <algorithm>

#include "SimSkfToken.h"

namespace {

// Reads four bytes as big-endian, so 00 00 01 00 gives 256. The caller must make sure four bytes
// exist at p.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Appends v as four big-endian bytes, the inverse of be32.
void putBe32(SimBytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

/* A fixed-width text field up to its first zero byte. */
std::string textOf(const uint8_t* p, size_t width) {
  // With no zero byte all width bytes are taken; a zero first byte gives an empty string.
  size_t n = 0;
  while (n < width && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Takes every byte from `at` to the end as the name, with no terminator or length field. Trailing
// zero bytes therefore stay in the name and stop it matching a stored one.
std::string nameOf(const SimBytes& b, size_t at = 0) { return std::string(b.begin() + static_cast<long>(at), b.end()); }

/* Names each ended by 00, one more 00 at the end; nothing for no names. */
template <class List>
SimBytes nameList(const List& items) {
  // For the names "A" and "BC" the result is 41 00 42 43 00 00.
  SimBytes out;
  for (const auto& i : items) {
    out.insert(out.end(), i.name.begin(), i.name.end());
    out.push_back(0x00);
  }
  if (!out.empty()) out.push_back(0x00);
  return out;
}

// Returns an iterator into items, so callers can erase or change the match; only the first equal
// name is found.
template <class List>
auto findByName(List& items, const std::string& name) {
  return std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.name == name; });
}

/* Rights: FF anyone; bit 10 the user PIN, bit 01 the administrator PIN. */
bool allowed(const SimSkfApp& app, uint32_t rights) {
  // A value with neither bit set, such as 00, denies every caller. 11 passes after either PIN is
  // verified, 10 only after the user PIN.
  if (rights == 0xFF) return true;
  return ((rights & 0x10) && app.userVerified) || ((rights & 0x01) && app.adminVerified);
}

// The 16 PIN bytes are turned into the stored key by SimSkfPinKey. The retry count is cut to one
// byte, so 256 becomes 0, and the counter starts full.
SimSkfPin pinFrom(const uint8_t* field, uint32_t retries) {
  SimSkfPin pin;
  pin.key = SimSkfPinKey(SimBytes(field, field + 16));
  pin.maxRetries = pin.remaining = static_cast<uint8_t>(retries);
  return pin;
}

/* ---- Applications ---- */

SimSkfAnswer createApplication(SimSkfToken& t, const SimSkfApdu& a) {
  // The 80 bytes hold the name at 0 (32 bytes), the administrator PIN at 32 (16) with BE32 retries
  // at 48, and the user PIN at 52 (16) with retries at 68. BE32 file-creation rights sit at 72,
  // and bytes 76 to 79 are not read.
  if (a.data.size() != 80) return SimSkfStatus(0x6700);
  const uint8_t* d = a.data.data();
  SimSkfApp app;
  app.name = textOf(d, 32);
  if (app.name.empty()) return SimSkfStatus(0x6A80);
  // A duplicate name is refused before anything is stored.
  if (findByName(t.state().apps, app.name) != t.state().apps.end()) return SimSkfStatus(0x6A89);
  app.admin = pinFrom(d + 32, be32(d + 48));
  app.user = pinFrom(d + 52, be32(d + 68));
  app.createFileRights = be32(d + 72);
  // Takes the smallest unused id from 1 up, so with ids 1 and 3 present the new application gets
  // 2; ids freed by deletion are reused.
  uint16_t id = 1;
  while (t.state().app(id)) ++id;
  app.id = id;
  t.state().apps.push_back(app);
  return SimSkfStatus(0x9000);
}

SimSkfAnswer enumApplication(SimSkfToken& t, const SimSkfApdu&) {
  // Lists every application, open or not; with none the data is empty.
  return SimSkfAnswer{nameList(t.state().apps), 0x9000};
}

SimSkfAnswer deleteApplication(SimSkfToken& t, const SimSkfApdu& a) {
  auto& apps = t.state().apps;
  // The whole data field is the name. The application is removed even while open, and its files
  // and containers go with it.
  auto it = findByName(apps, nameOf(a.data));
  if (it == apps.end()) return SimSkfStatus(0x6A8B);
  apps.erase(it);
  return SimSkfStatus(0x9000);
}

/* 26: BE32 id, two flag bytes, BE16 file count, BE16 container count. */
SimSkfAnswer openApplication(SimSkfToken& t, const SimSkfApdu& a) {
  auto& apps = t.state().apps;
  auto it = findByName(apps, nameOf(a.data));
  if (it == apps.end()) return SimSkfStatus(0x6A8B);
  // A second open without a close is refused; only closeApplication clears the flag.
  if (it->open) return SimSkfStatus(0x6A8A);
  it->open = true;
  SimBytes r;
  putBe32(r, it->id);
  r.push_back(0x01);
  r.push_back(0x00);
  SimPutBe16(r, it->files.size());
  SimPutBe16(r, it->containers.size());
  return SimSkfAnswer{r, 0x9000};
}

// For commands whose data starts with a BE16 application id. Data shorter than two bytes yields
// null, which callers answer with 6A8B.
SimSkfApp* appOfData(SimSkfToken& t, const SimSkfApdu& a) {
  return a.data.size() >= 2 ? t.state().app(SimGetBe16(a.data.data())) : nullptr;
}

SimSkfAnswer closeApplication(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  // Closing also drops both PIN verifications, so protected files need a fresh verify after
  // reopening.
  app->open = false;
  app->adminVerified = app->userVerified = false;
  return SimSkfStatus(0x9000);
}

/* ---- Files ---- */

SimSkfApp* appOfP1P2(SimSkfToken& t, const SimSkfApdu& a) {
  // P1 is the high byte of the application id and P2 the low byte. Neither this nor any file
  // command checks that the application is open.
  return t.state().app(static_cast<uint16_t>(a.p1 << 8 | a.p2));
}

SimSkfAnswer createFile(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfP1P2(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  // The 44 bytes hold the name at 0 (32 bytes), BE32 size at 32, BE32 read rights at 36 and BE32
  // write rights at 40.
  if (a.data.size() != 44) return SimSkfStatus(0x6700);
  SimSkfFile f;
  f.name = textOf(a.data.data(), 32);
  if (findByName(app->files, f.name) != app->files.end()) return SimSkfStatus(0x6A92);
  // The file is created zero-filled at its full size; writes can change bytes within it but never
  // grow it.
  f.data.assign(be32(&a.data[32]), 0x00);
  f.readRights = be32(&a.data[36]);
  f.writeRights = be32(&a.data[40]);
  app->files.push_back(f);
  return SimSkfStatus(0x9000);
}

SimSkfAnswer deleteFile(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfP1P2(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  auto it = findByName(app->files, nameOf(a.data));
  if (it == app->files.end()) return SimSkfStatus(0x6A82);
  app->files.erase(it);
  return SimSkfStatus(0x9000);
}

SimSkfAnswer enumFiles(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfP1P2(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  return SimSkfAnswer{nameList(app->files), 0x9000};
}

SimSkfAnswer getFileInfo(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfP1P2(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  auto it = findByName(app->files, nameOf(a.data));
  if (it == app->files.end()) return SimSkfStatus(0x6A82);
  SimBytes r;
  // The answer is 12 bytes: size, read rights and write rights, each BE32.
  putBe32(r, static_cast<uint32_t>(it->data.size()));
  putBe32(r, it->readRights);
  putBe32(r, it->writeRights);
  return SimSkfAnswer{r, 0x9000};
}

/* 38: appId off len nameLen name. */
SimSkfAnswer readFile(SimSkfToken& t, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  // BE16 app id at 0, offset at 2, length at 4 and name length at 6, with the name from 8. The
  // total must match exactly, so a 4-byte name needs 12 bytes.
  if (d.size() < 8 || d.size() != 8u + SimGetBe16(&d[6])) return SimSkfStatus(0x6700);
  SimSkfApp* app = t.state().app(SimGetBe16(&d[0]));
  if (!app) return SimSkfStatus(0x6A8B);
  auto it = findByName(app->files, nameOf(d, 8));
  if (it == app->files.end()) return SimSkfStatus(0x6A82);
  // Rights are checked only once the file is found, so an unknown name gives 6A82 even with no PIN
  // verified.
  if (!allowed(*app, it->readRights)) return SimSkfStatus(0x6982);
  const size_t off = SimGetBe16(&d[2]), len = SimGetBe16(&d[4]);
  // The range must lie inside the file: a 16-byte file allows offset 10 with length 6 but not
  // length 7. Length 0 returns empty data.
  if (off + len > it->data.size()) return SimSkfStatus(0x6B00);
  return SimSkfAnswer{SimBytes(it->data.begin() + static_cast<long>(off),
                               it->data.begin() + static_cast<long>(off + len)),
                      0x9000};
}

/* 3A: appId off nameLen name len bytes. */
SimSkfAnswer writeFile(SimSkfToken& t, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  if (d.size() < 8) return SimSkfStatus(0x6700);
  // The name sits between the offset and the data length, so its length must be known before the
  // length field can be found. The name starts at 6, the BE16 data length at 6 + nameLen and the
  // bytes at 8 + nameLen.
  const size_t nameLen = SimGetBe16(&d[4]);
  if (d.size() < 8 + nameLen) return SimSkfStatus(0x6700);
  const size_t len = SimGetBe16(&d[6 + nameLen]);
  if (d.size() != 8 + nameLen + len) return SimSkfStatus(0x6700);
  SimSkfApp* app = t.state().app(SimGetBe16(&d[0]));
  if (!app) return SimSkfStatus(0x6A8B);
  auto it = findByName(app->files, std::string(d.begin() + 6, d.begin() + 6 + static_cast<long>(nameLen)));
  if (it == app->files.end()) return SimSkfStatus(0x6A82);
  if (!allowed(*app, it->writeRights)) return SimSkfStatus(0x6982);
  const size_t off = SimGetBe16(&d[2]);
  if (off + len > it->data.size()) return SimSkfStatus(0x6B00);
  // Copies the len bytes that end the data; the range check above keeps them inside the file.
  std::copy(d.begin() + 8 + static_cast<long>(nameLen), d.end(), it->data.begin() + static_cast<long>(off));
  return SimSkfStatus(0x9000);
}

/* ---- Containers and certificates ---- */

SimSkfAnswer createContainer(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  // The name is everything after the two-byte application id.
  const std::string name = nameOf(a.data, 2);
  if (findByName(app->containers, name) != app->containers.end()) return SimSkfStatus(0x6E02);
  SimSkfContainer c;
  c.name = name;
  // The counter only increases here, so this command never hands out a deleted container's id
  // again, unlike application ids.
  c.id = app->nextContainerId++;
  app->containers.push_back(c);
  SimBytes r;
  SimPutBe16(r, c.id);
  return SimSkfAnswer{r, 0x9000};
}

SimSkfAnswer openContainer(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  auto it = findByName(app->containers, nameOf(a.data, 2));
  // Opening changes no state; it only returns the id that later commands use.
  if (it == app->containers.end()) return SimSkfStatus(0x6A91);
  SimBytes r;
  SimPutBe16(r, it->id);
  return SimSkfAnswer{r, 0x9000};
}

SimSkfAnswer closeContainer(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  // The data must be exactly the application id and the container id. Nothing changes; the call
  // only checks that the container exists.
  if (a.data.size() != 4 || !app->container(SimGetBe16(&a.data[2]))) return SimSkfStatus(0x6A91);
  return SimSkfStatus(0x9000);
}

SimSkfAnswer enumContainer(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  return SimSkfAnswer{nameList(app->containers), 0x9000};
}

SimSkfAnswer deleteContainer(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  auto it = findByName(app->containers, nameOf(a.data, 2));
  if (it == app->containers.end()) return SimSkfStatus(0x6A91);
  app->containers.erase(it);
  return SimSkfStatus(0x9000);
}

/* 4A: kind (0 empty, 1 RSA, 2 SM2), BE32 signing-key bits, BE32
 * exchange-key bits, signing and encryption certificate present. */
SimSkfAnswer getContainerInfo(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  auto it = findByName(app->containers, nameOf(a.data, 2));
  if (it == app->containers.end()) return SimSkfStatus(0x6A91);
  // The answer is 11 bytes: kind, two BE32 bit sizes, then two presence flags.
  SimBytes r = {it->kind};
  putBe32(r, it->signBits);
  putBe32(r, it->exchangeBits);
  // Certificate type 1 fills the signing flag and type 0 the encryption flag.
  r.push_back(it->certs.count(1) ? 1 : 0);
  r.push_back(it->certs.count(0) ? 1 : 0);
  return SimSkfAnswer{r, 0x9000};
}

/* 4C: appId contId type BE32 length certificate. */
SimSkfAnswer importCertificate(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  // BE16 app id, BE16 container id, type byte at 4, BE32 length at 5, certificate from 9; the
  // length must match the rest exactly. Importing a type already present replaces it.
  if (a.data.size() < 9 || a.data.size() != 9u + be32(&a.data[5])) return SimSkfStatus(0x6700);
  SimSkfContainer* c = app->container(SimGetBe16(&a.data[2]));
  if (!c) return SimSkfStatus(0x6A91);
  c->certs[a.data[4]] = SimBytes(a.data.begin() + 9, a.data.end());
  return SimSkfStatus(0x9000);
}

/* 4E: P1 type; appId contId; answer BE32 length ‖ certificate. */
SimSkfAnswer exportCertificate(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfApp* app = appOfData(t, a);
  if (!app) return SimSkfStatus(0x6A8B);
  // The data must be exactly the two ids, 4 bytes; the certificate type comes from P1.
  SimSkfContainer* c = a.data.size() == 4 ? app->container(SimGetBe16(&a.data[2])) : nullptr;
  if (!c) return SimSkfStatus(0x6A91);
  auto it = c->certs.find(a.p1);
  if (it == c->certs.end()) return SimSkfStatus(0x6A96);
  SimBytes r;
  // The answer is the length plus 4 bytes.
  putBe32(r, static_cast<uint32_t>(it->second.size()));
  r.insert(r.end(), it->second.begin(), it->second.end());
  return SimSkfAnswer{r, 0x9000};
}

}  // namespace

// Binds each instruction byte to its handler; serve looks handlers up by INS.
void SimSkfRegisterStorageCommands(SimSkfToken& token) {
  token.setHandler(0x20, createApplication);
  token.setHandler(0x22, enumApplication);
  token.setHandler(0x24, deleteApplication);
  token.setHandler(0x26, openApplication);
  token.setHandler(0x28, closeApplication);
  token.setHandler(0x30, createFile);
  token.setHandler(0x32, deleteFile);
  token.setHandler(0x34, enumFiles);
  token.setHandler(0x36, getFileInfo);
  token.setHandler(0x38, readFile);
  token.setHandler(0x3A, writeFile);
  token.setHandler(0x40, createContainer);
  token.setHandler(0x42, openContainer);
  token.setHandler(0x44, closeContainer);
  token.setHandler(0x46, enumContainer);
  token.setHandler(0x48, deleteContainer);
  token.setHandler(0x4A, getContainerInfo);
  token.setHandler(0x4C, importCertificate);
  token.setHandler(0x4E, exportCertificate);
}
