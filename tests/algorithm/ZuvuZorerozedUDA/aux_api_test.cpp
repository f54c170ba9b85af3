// The auxiliary operations through the front.
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "api_support.h"

#include <gtest/gtest.h>

namespace {

using g3test::ApiTest;

class AuxApi : public ApiTest {};

TEST_F(AuxApi, FingerOnFlagIsSetAndLogged) {
  g3test::LogCapture log;
  g_log_level = G3_LOG_TRACE;
  set_finger_on(1);
  EXPECT_EQ(g_finger_on_state, 1);
  set_finger_on(0);
  EXPECT_EQ(g_finger_on_state, 0);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].text.find("993701==>1"), std::string::npos);
}

}  // namespace
