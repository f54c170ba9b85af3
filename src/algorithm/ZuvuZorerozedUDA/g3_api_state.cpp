// Opening and closing the algorithm state.
#include "ZuvuZorerozedUDA/g3_api.h"
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "g3_sensor_config/g3_option.h"

extern "C" {

int32_t g3_algoAPI_set_sensor_type(uint32_t sensor_type) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("06", "01"));
  g_g3_sensor_type = static_cast<int32_t>(sensor_type);
  // A type without settings keeps the defaults.
  (void)g3api_set_opt(sensor_type, g_opt);
  if (g_opt->template_size_limit > G3_MAX_TEMPLATE_BYTES) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("06", "02"));
    return G3_ERR_OPTION_LIMIT;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("06", "FF"));
  return G3_OK;
}

int32_t g3api_algorithm_initialization_by_sensor(const uint8_t* decision_data, int32_t length,
                                                 uint32_t sensor_type, uint32_t /*reserved*/) {
  const uint32_t name = sensor_type < G3_SENSOR_NAME_COUNT ? sensor_type : 0;
  G3_API_LOG(G3_LOG_INFO, G3_CODE("07", "01") "%s non-neon", SENSOR_NAME[name]);
  if (g_g3_algo_api_state != G3_STATE_UNINITIALIZED) return G3_ERR_WRONG_STATE;
  if (g_opt == nullptr) {
    g_opt = g3_alloc_option();
    if (g_opt == nullptr) return G3_ERR_GENERAL;
  }
  if (g3_algoAPI_set_sensor_type(sensor_type) == G3_ERR_OPTION_LIMIT) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("07", "02"));
    g3_free_option(g_opt);
    g_opt = nullptr;
    return G3_ERR_OPTION_LIMIT;
  }
  if (g_verify_queue_alloc != 0 && g_queue_list == nullptr) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("07", "02"));
    g_queue_list = alloc_queue_list();
  }
  g_g3_algo_api_state = G3_STATE_READY;
  // The record is exactly 64 bytes; a shorter or missing buffer does not
  // decode and is not read.
  if (decision_data == nullptr || length < G3_DECISION_DATA_BYTES)
    (void)g3_decrypt_decision_data(nullptr, 0);
  else
    (void)g3_decrypt_decision_data(decision_data, G3_DECISION_DATA_BYTES);
  G3_API_LOG(G3_LOG_INFO, G3_CODE("07", "FF") "%d %d %d %d %d %d", g_learning_policy[3],
             g_learning_policy[2], g_learning_policy[4], g_learning_policy[0],
             g_learning_policy[5], g_learning_policy[1]);
  return G3_OK;
}

void g3api_algorithm_uninitialization(uint8_t* decision_data, int32_t length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("08", "01"));
  if (g_opt != nullptr) {
    g3_free_option(g_opt);
    g_opt = nullptr;
  }
  if (g_queue_list != nullptr) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("08", "02"));
    free_queue_list(g_queue_list);
    g_queue_list = nullptr;
  }
  // The frame stack belongs to this state: it was extracted with its options,
  // and no caller could release it after closing.
  if (g_max_img != nullptr || g_max_img_feat != nullptr) clear_stack_img_info();
  // So does the background mask: it was made with its options and nothing
  // could feed or revoke with it after closing.
  if (g_spd_info != nullptr) g3api_uninit_spd();
  g_g3_algo_api_state = G3_STATE_UNINITIALIZED;
  if (decision_data != nullptr)
    (void)g3_encrypt_decision_data(decision_data,
                                   length < G3_DECISION_DATA_BYTES ? length : G3_DECISION_DATA_BYTES);
  G3_API_LOG(G3_LOG_INFO, G3_CODE("08", "FF") "%d %d %d %d %d %d", g_learning_policy[3],
             g_learning_policy[2], g_learning_policy[4], g_learning_policy[0],
             g_learning_policy[5], g_learning_policy[1]);
}

int32_t g3api_set_accuracy_level(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("24", "01"));
  return G3_OK;
}

}  // extern "C"
