// The TF card's secure element on library type 39 reaches the card through
// the SCSI-generic transport, whose framing of the card's APDUs is not
// defined: the transport refuses the exchange, and the first APDU ends with
// that refusal converted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "AuthAPI_CCoreTF.h"
#include "COSCommon.h"
#include "FenwaAPI_CCoreTF.h"
#include "LibraryConnection.h"
#include "SimScsiDisk.h"

namespace {

/* A disk that takes any command; the test expects none to reach it. */
class Silent : public SimScsiTarget {
 public:
  SimScsiOutcome write(const SimBytes&, const SimBytes&) override {
    ++commands;
    return {true, {}};
  }
  SimScsiOutcome read(const SimBytes&, uint32_t length) override {
    ++commands;
    return {true, SimBytes(length, 0)};
  }
  int commands = 0;
};

}  // namespace

TEST(TfCardOverScsi, TheFirstApduEndsWithTheTransportsRefusal) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!(preload && std::strstr(preload, "libumockdev-preload"))) GTEST_SKIP() << "needs umockdev-wrapper";
  UMockdevTestbed* bed = umockdev_testbed_new();
  Silent target;
  {
    SimScsiDisk disk(bed, SimScsiDiskLayout{}, &target);
    ASSERT_TRUE(disk.ok()) << disk.error();
    LibraryConnection conn;
    ASSERT_EQ(conn.open(39, "/dev/sda"), COS_OK);
    auto* auth = dynamic_cast<AuthAPI_CCoreTF*>(conn.instance()->authAPI());
    ASSERT_NE(auth, nullptr);
    ASSERT_NE(dynamic_cast<FenwaAPI_CCoreTF*>(conn.instance()->fenwaAPI()), nullptr);
    const uint8_t pin[] = {'1', '2', '3', '4'};
    EXPECT_EQ(auth->verifyPIN(conn.handle(), nullptr, 0, pin, sizeof pin),
              COSCommon_DeviceIoRetConvert(DEVIO_ERR_CALL_NOT_SUPPORTED));
    EXPECT_EQ(target.commands, 0);
  }
  g_object_unref(bed);
}
